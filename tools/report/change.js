// veltocust report of two views: draws the page of the change from its
// data block. Every text of the views goes in as text (textContent), never
// as markup; nothing is fetched. The page draws what the tool answered:
// compare's changes and diffs, each view's grid, lint and download
// --explain; it decides nothing of its own.
//
// It is a script apart from page.js, whose bytes the one-view page carries
// unchanged (its Content Security Policy names them by their hash): so
// decodePageData and shown are a copy of page.js's, and must stay alike.
'use strict';

async function decodePageData(block) {
  const texts = await Promise.all(block.split(' ').map((part) => {
    const binary = atob(part);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'))).text();
  }));
  return JSON.parse(texts.join(''));
}

function drawChangePage(data) {
  const ROW = 22;       // px, as --row in the style
  const OVERSCAN = 10;  // rows drawn above and below the visible ones

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // A count and its noun, as the text answers write it: "1 error", "2 errors".
  function counted(count, one, many) {
    return count + ' ' + (count === 1 ? one : many);
  }

  function add(parent, ...children) {
    for (const child of children) parent.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    return parent;
  }

  function section(id, title) {
    const node = el('section');
    node.id = id;
    add(node, el('h2', null, title));
    document.body.appendChild(node);
    return node;
  }

  // As page.js shows a text of the image (tools/output/text.cpp).
  // eslint-disable-next-line no-misleading-character-class
  const LAYOUT = /[\u00ad\u034f\u0600-\u0605\u061c\u06dd\u070f\u0890\u0891\u08e2\u115f\u1160\u17b4\u17b5\u180b-\u180f\u200b-\u200f\u2028-\u202e\u2060-\u206f\u3164\ufe00-\ufe0f\ufeff\uffa0\ufff0-\ufffb\u{110bd}\u{110cd}\u{13430}-\u{1343f}\u{1bca0}-\u{1bca3}\u{1d173}-\u{1d17a}\u{e0000}-\u{e0fff}]/u;
  function structural(text, at) {
    if (text[at] === '#') return text[at + 1] === '#';
    // eslint-disable-next-line no-control-regex
    return text[at] === ':' && /^:(?:[0-9]| *(?:[^\x00-\x7f]|error|warning|note|fatal|info))/i.test(text.slice(at));
  }
  function shown(text) {
    text = String(text);
    let odd = text === '' || /^[\s:]|\s$/.test(text);
    let body = '';
    let at = 0;
    for (const ch of text) {
      const code = ch.codePointAt(0);
      let escape = null;
      if (ch === '\n') escape = '\\n';
      else if (ch === '\t') escape = '\\t';
      else if (ch === '\r') escape = '\\r';
      else if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || structural(text, at)) escape = '\\x' + code.toString(16).padStart(2, '0');
      else if (LAYOUT.test(ch)) escape = code > 0xffff ? '\\U' + code.toString(16).padStart(8, '0') : '\\u' + code.toString(16).padStart(4, '0');
      if (escape !== null || code === 0xfffd) odd = true;
      body += escape !== null ? escape : ch === '"' || ch === '\\' ? '\\' + ch : ch;
      at += ch.length;
    }
    return odd ? '"' + body + '"' : text;
  }

  const sides = [['before', data.before], ['after', data.after]];
  const kindOf = {};  // a copy's letter -> its kind
  for (const kind of data.before.kinds) kindOf[kind.letter] = kind.name;
  const changeLetter = {};  // a change -> its letter
  for (const kind of data.change_kinds) changeLetter[kind.name] = kind.letter;
  // "side:row:column" -> the change marked there
  const marks = new Map();
  for (const change of data.changes) {
    for (const [side] of sides) {
      const cell = change.cells[side];
      if (cell) marks.set(side + ':' + cell[0] + ':' + cell[1], change);
    }
  }

  // ---- Header ----

  const header = el('header');
  add(header, el('h1', null, 'veltocust report of a change'));
  const views = el('div', 'views mono');
  add(views, el('p', null, 'before: ' + data.views.before), el('p', null, 'after:  ' + data.views.after));
  add(header, views);
  add(header, el('p', 'muted', data.tool + ' ' + data.version));
  const c = data.compare.counts;
  const counts = el('p', 'counts');
  for (const text of [counted(data.changes.length, 'path changes', 'paths change'), c.moved + ' moved',
    c.appeared + ' appeared', c.disappeared + ' disappeared', c.changed + ' changed',
    counted(c.downloads, 'download changes', 'downloads change'),
    counted(data.lint.appeared.length, 'finding appears', 'findings appear'),
    counted(data.lint.disappeared.length, 'finding disappears', 'findings disappear')]) {
    add(counts, el('span', null, text));
  }
  add(header, counts);
  const nav = el('nav');
  for (const [id, name] of [['grid', 'Grid'], ['policy', 'Policy'], ['lint', 'Lint findings'], ['downloads', 'Downloads']]) {
    const link = el('a', null, name);
    link.href = '#' + id;
    add(nav, link);
  }
  add(header, nav);
  document.body.appendChild(header);

  // ---- The grid ----

  const gridSection = section('grid', 'Paths against the slots of both views');
  const legend = el('div', 'legend');
  for (const kind of data.before.kinds) add(legend, add(el('span'), el('span', 'cell k-' + kind.name, kind.letter), kind.name));
  for (const kind of data.change_kinds) {
    add(legend, add(el('span'), el('span', 'cell mark ch-' + kind.name, kind.letter), kind.name));
  }
  add(gridSection, legend);

  const filters = el('div', 'filters');
  const search = el('input');
  search.type = 'search';
  search.id = 'filter-search';
  search.placeholder = 'path: a substring';
  search.setAttribute('aria-label', 'Filter the paths');
  const box = el('input');
  box.type = 'checkbox';
  box.id = 'filter-changed';
  const shownCount = el('span', 'muted');
  shownCount.id = 'row-count';
  add(filters, search, add(el('label'), box, ' only changed paths'), shownCount);
  add(gridSection, filters);

  const layout = el('div', 'layout');
  const gridBox = el('div', 'gridbox');
  const gridHead = el('div', 'gridhead');
  for (const [side, view] of sides) {
    const cols = el('span', 'cols');
    for (const slot of view.slots) {
      const head = add(el('span', 'col'), el('span', 'dir', shown(slot.dir)), el('span', 'num', slot.slot));
      head.title = side + ', slot ' + slot.slot + ': ' + shown(slot.dir);
      add(cols, head);
    }
    add(gridHead, add(el('span', 'group'), el('span', 'label', side), cols));
  }
  add(gridHead, el('span', 'pathhead', 'path'));
  const scroller = el('div', 'scroller');
  scroller.id = 'grid-rows';
  const spacer = el('div', 'spacer');
  add(scroller, spacer);
  add(gridBox, gridHead, scroller);
  const details = el('aside', 'details');
  details.id = 'details';
  add(details, el('p', 'muted', 'Click a cell to see that copy and its change.'));
  add(layout, gridBox, details);
  add(gridSection, layout);

  let visible = [];
  let selected = null;  // {row, side, column}

  function applyFilters() {
    const text = search.value;
    visible = [];
    data.rows.forEach((row, index) => {
      if (box.checked && row[3] < 0) return;
      if (text !== '' && !row[0].includes(text)) return;
      visible.push(index);
    });
    shownCount.textContent = visible.length + ' of ' + data.rows.length + ' paths';
    spacer.style.height = (visible.length * ROW) + 'px';
    drawRows();
  }

  function cellNode(side, view, gridRow, index, column) {
    const letter = gridRow < 0 ? '.' : view.rows[gridRow][2][column];
    const change = marks.get(side + ':' + gridRow + ':' + column);
    const cell = change ? el('span', 'cell mark ch-' + change.change, changeLetter[change.change])
      : el('span', 'cell k-' + kindOf[letter], letter);
    cell.dataset.row = String(index);
    cell.dataset.side = side;
    cell.dataset.col = String(column);
    if (change) cell.dataset.change = change.change;
    cell.title = side + ', slot ' + view.slots[column].slot + ': ' + kindOf[letter] + (change ? ', ' + change.change : '');
    if (selected && selected.row === index && selected.side === side && selected.column === column) cell.classList.add('selected');
    return cell;
  }

  function drawRows() {
    const first = Math.max(0, Math.floor(scroller.scrollTop / ROW) - OVERSCAN);
    const last = Math.min(visible.length, Math.ceil((scroller.scrollTop + scroller.clientHeight) / ROW) + OVERSCAN);
    const fragment = document.createDocumentFragment();
    for (let at = first; at < last; ++at) {
      const index = visible[at];
      const row = data.rows[index];
      const line = el('div', 'row');
      line.style.top = (at * ROW) + 'px';
      line.dataset.row = String(index);
      sides.forEach(([side, view], which) => {
        const group = el('span', 'side');
        view.slots.forEach((slot, column) => group.appendChild(cellNode(side, view, row[1 + which], index, column)));
        line.appendChild(group);
      });
      line.appendChild(el('span', 'path', shown(row[0])));
      fragment.appendChild(line);
    }
    spacer.textContent = '';
    spacer.appendChild(fragment);
  }

  function field(list, name, value) {
    add(list, el('dt', null, name), el('dd', null, value));
  }

  // compare's diff as it printed it: a line each, its text unchanged, so
  // that the block's text is the diff.
  function showDiff(parent, diff) {
    const pre = el('pre', 'diff change-diff');
    for (const line of diff.split(/(?<=\n)/)) {
      let kind = '';
      if (line.startsWith('---') || line.startsWith('+++')) kind = 'd-file';
      else if (line.startsWith('@@')) kind = 'd-hunk';
      else if (line[0] === '+') kind = 'd-add';
      else if (line[0] === '-') kind = 'd-del';
      add(pre, el('span', kind, line));
    }
    add(parent, pre);
  }

  function copyText(copy) {
    return copy === null ? '(none)' : shown(copy);
  }

  function showCell(index, side, column) {
    const row = data.rows[index];
    const view = side === 'before' ? data.before : data.after;
    const gridRow = row[side === 'before' ? 1 : 2];
    const slot = view.slots[column];
    details.textContent = '';
    details.dataset.row = String(index);
    details.dataset.side = side;
    details.dataset.col = String(column);
    add(details, el('h3', 'path', shown(row[0])));
    const list = el('dl');
    field(list, 'view', side);
    field(list, 'slot', slot.slot + ' ' + shown(slot.dir));
    field(list, 'kind', kindOf[gridRow < 0 ? '.' : view.rows[gridRow][2][column]]);
    field(list, 'path', shown(slot.dir + '/' + row[0]));
    if (slot.host !== '') field(list, 'host path', shown(slot.host + '/' + row[0]));
    add(details, list);
    if (row[3] < 0) {
      add(details, el('p', 'muted', 'The copy that takes effect stays the same.'));
      return;
    }
    const change = data.changes[row[3]];
    add(details, el('h3', null, 'The copy that takes effect, before -> after'));
    const told = el('dl');
    field(told, 'change', change.change + (change.same_bytes === true ? ' (same bytes)' : ''));
    field(told, 'before', copyText(change.before));
    field(told, 'after', copyText(change.after));
    if (change.added !== undefined && change.added !== null) field(told, 'lines', '+' + change.added + ' -' + change.removed);
    add(details, told);
    if (typeof change.diff === 'string') showDiff(details, change.diff);
    else if (change.change === 'moved' || change.change === 'changed') {
      add(details, el('p', 'muted', change.same_bytes === true ? 'No diff: the bytes are the same.' : 'No diff: the bytes are not text compare can show.'));
    }
  }

  function select(index, side, column) {
    selected = { row: index, side: side, column: column };
    showCell(index, side, column);
    drawRows();
  }

  // Each view's grid row -> its row here, for a finding's link to its cell.
  const mergedRowOf = { before: new Map(), after: new Map() };
  data.rows.forEach((row, index) => {
    if (row[1] >= 0) mergedRowOf.before.set(row[1], index);
    if (row[2] >= 0) mergedRowOf.after.set(row[2], index);
  });

  // A finding's link: the filters let the row through, the row is scrolled
  // into view, the cell selected.
  function goTo(index, side, column) {
    let at = visible.indexOf(index);
    if (at < 0) {
      search.value = '';
      box.checked = false;
      applyFilters();
      at = visible.indexOf(index);
    }
    const top = at * ROW;
    if (top < scroller.scrollTop || top + ROW > scroller.scrollTop + scroller.clientHeight) {
      scroller.scrollTop = Math.max(0, top - Math.floor(scroller.clientHeight / 2));
    }
    gridSection.scrollIntoView({ block: 'start' });
    select(index, side, column);
  }

  scroller.addEventListener('scroll', drawRows, { passive: true });
  search.addEventListener('input', applyFilters);
  box.addEventListener('change', applyFilters);
  spacer.addEventListener('click', (event) => {
    const cell = event.target.closest('.cell');
    if (cell) select(Number(cell.dataset.row), cell.dataset.side, Number(cell.dataset.col));
  });

  // ---- The policy ----

  const policySection = section('policy', 'Policy entries that drop or appear');
  if (data.compare.policy.length === 0) add(policySection, el('p', 'muted', 'The directories stay the same.'));
  const entries = el('ul');
  entries.id = 'policy-changes';
  for (const entry of data.compare.policy) {
    add(entries, el('li', 'mono', 'entry ' + entry.slot + ' ' + shown(entry.entry) + ' ' + entry.change +
      (entry.cause !== null ? ': ' + entry.cause : '')));
  }
  add(policySection, entries);

  // ---- Lint ----

  const lintSection = section('lint', 'Lint findings that appear or disappear');
  for (const [id, name, found] of [['lint-appeared', 'appear', data.lint.appeared],
    ['lint-disappeared', 'disappear', data.lint.disappeared]]) {
    add(lintSection, el('h3', null, found.length + (found.length === 1 ? ' finding ' + name + 's' : ' findings ' + name)));
    const list = el('ul', 'findings');
    list.id = id;
    // A finding that appears is the after view's, one that disappears the before view's.
    const side = name === 'appear' ? 'after' : 'before';
    for (const finding of found) {
      const place = el('a', 'path finding-link', shown(finding.path));
      if (finding.cell) {
        const row = mergedRowOf[side].get(finding.cell[0]);
        place.href = '#grid';
        place.dataset.row = String(row);
        place.dataset.side = side;
        place.dataset.col = String(finding.cell[1]);
        place.addEventListener('click', (event) => {
          event.preventDefault();
          goTo(row, side, finding.cell[1]);
        });
      } else {
        place.href = '#lint';
      }
      add(list, add(el('li'), place, ': ', el('span', 'sev-' + finding.severity,
        finding.severity), ': ' + finding.message + ' ', el('span', 'check', '[' + finding.check + ']')));
    }
    add(lintSection, list);
  }

  // ---- Downloads ----

  function explain(parent, told) {
    if (told === null) {
      add(parent, el('p', 'muted', 'This view has no such downloadable folder.'));
      return;
    }
    const table = el('table');
    add(table, add(el('tr'), ...['slot', 'path', 'exists', 'version.txt', 'version', 'folded'].map((h) => el('th', null, h))));
    for (const candidate of told.candidates) {
      let version = '-';
      if (candidate.exists) {
        version = candidate.version === null ? '?' : (candidate.version === '' ? 'none (' + candidate.version_problem + ')'
          : shown(candidate.version));
      }
      add(table, add(el('tr'), el('td', null, candidate.slot < 0 ? 'para' : candidate.slot),
        el('td', 'mono', shown(candidate.path)),
        el('td', null, candidate.skipped ? 'skipped' : (candidate.exists ? 'yes' : 'no')),
        el('td', 'mono', shown(candidate.version_file)), el('td', 'mono', version),
        el('td', null, candidate.folded === null ? '-' : candidate.folded)));
    }
    add(parent, table);
    const steps = el('ul');
    if (told.first !== null) add(steps, el('li', null, shown(told.first) + ': the first copy that exists, the choice without a comparison'));
    for (const step of told.comparisons) {
      const outcome = { 'replaced': 'replaced the choice', 'kept-on-tie': 'the choice kept on a tie',
        'kept-as-newer': 'the choice kept as newer' }[step.outcome];
      add(steps, el('li', null, shown(step.candidate) + ' (' + step.candidate_number + ') against ' +
        shown(step.current) + ' (' + step.current_number + '): ' + outcome));
    }
    add(parent, steps);
    add(parent, el('p', null, told.exists ? 'chosen: ' + shown(told.path) + ', version ' + shown(told.version)
      : 'chosen: none, no copy exists'));
  }

  function chosenText(chosen) {
    return chosen === null ? '(none)' : shown(chosen.path) + ' (version ' + shown(chosen.version) + ')';
  }

  const downloadSection = section('downloads', 'Downloads whose choice changes');
  if (data.downloads.length === 0) add(downloadSection, el('p', 'muted', 'No download changes its choice.'));
  for (const download of data.downloads) {
    const change = download.change;
    const item = el('div', 'download');
    add(item, el('h3', 'mono', shown(change.folder) + ' (' + change.variant + '): ' + chosenText(change.before) +
      ' -> ' + chosenText(change.after)));
    if (change.cause !== null) add(item, el('p', null, change.cause));
    const both = el('div', 'explains');
    for (const [side] of sides) {
      const half = add(el('div'), el('h3', null, side));
      explain(half, download[side]);
      add(both, half);
    }
    add(item, both);
    add(downloadSection, item);
  }

  document.title = 'veltocust report of a change';
  applyFilters();
  document.documentElement.dataset.ready = '1';
}

decodePageData(document.getElementById('veltocust-data').textContent).then(drawChangePage, (error) => {
  document.body.appendChild(document.createElement('p')).textContent = 'The page could not read its data: ' + error.message;
  throw error;
});
