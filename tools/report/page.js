// veltocust report: draws the page from its data block. Every text of the
// view goes in as text (textContent), never as markup; nothing is fetched.
'use strict';

// The page's data from its block: the pieces of report --json's text, each
// a zlib stream in base64, a space between two. The browser's own
// DecompressionStream inflates them, in memory (a Blob's stream read by a
// Response: nothing is fetched, which the page's policy forbids); joined,
// they are that text. What reads the page's data reads it here.
async function decodePageData(block) {
  const texts = await Promise.all(block.split(' ').map((piece) => {
    const binary = atob(piece);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'))).text();
  }));
  return JSON.parse(texts.join(''));
}

function drawPage(data) {
  const ROW = 22;       // px, as --row in the style
  const OVERSCAN = 10;  // rows drawn above and below the visible ones

  // ---- Helpers ----

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // A section of the page, with its heading, at the end of the page.
  function section(id, title) {
    const node = el('section');
    node.id = id;
    add(node, el('h2', null, title));
    document.body.appendChild(node);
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

  // A text of the image as the tool shows it (tools/output/text.cpp): as it
  // is when unambiguous, else quoted with C escapes: empty, blanks at an
  // end, a leading ':', control characters, bytes that were not UTF-8 (now
  // U+FFFD), layout characters (line separators, bidirectional controls,
  // format and default-ignorable characters, as \uHHHH or \UHHHHHHHH: a
  // name never shows reordered or hides a character), and a ':' or '#'
  // that a CI log reads as structure.
  // Each code point is tested alone (LAYOUT.test(ch)), so a combining mark
  // in the class never joins the character before it.
  // eslint-disable-next-line no-misleading-character-class
  const LAYOUT = /[\u00ad\u034f\u0600-\u0605\u061c\u06dd\u070f\u0890\u0891\u08e2\u115f\u1160\u17b4\u17b5\u180b-\u180f\u200b-\u200f\u2028-\u202e\u2060-\u206f\u3164\ufe00-\ufe0f\ufeff\uffa0\ufff0-\ufffb\u{110bd}\u{110cd}\u{13430}-\u{1343f}\u{1bca0}-\u{1bca3}\u{1d173}-\u{1d17a}\u{e0000}-\u{e0fff}]/u;
  function structural(text, at) {
    if (text[at] === '#') return text[at + 1] === '#';
    // Any character outside ASCII: the range starts at NUL on purpose.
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

  const kindOf = {};  // letter -> name
  for (const kind of data.kinds) kindOf[kind.letter] = kind.name;

  function cellNode(letter) {
    return el('span', 'cell k-' + kindOf[letter], letter);
  }

  function pathOf(row) {
    const folder = data.folders[row[0]];
    return folder === '' ? row[1] : folder + '/' + row[1];
  }

  const paths = data.rows.map(pathOf);
  const copyCount = Uint8Array.from(data.rows, (row) => Math.min(255, row[3].reduce((n, cell) => n + (cell === 0 ? 0 : 1), 0)));
  // Every path in one text, each after a NUL (which no name holds), and
  // where each begins: a substring is found by one indexOf over the text,
  // not by a test of each of half a million paths.
  const allPaths = '\0' + paths.join('\0');
  const pathStart = new Int32Array(paths.length + 1);
  for (let i = 0, at = 1; i <= paths.length; ++i) {
    pathStart[i] = at;
    if (i < paths.length) at += paths[i].length + 1;
  }
  // The rows whose paths hold text, in order, as each is found: the first
  // path at or after a place, by bisection, then the search goes on past it.
  function rowsHolding(text, each) {
    let row = 0;
    for (let at = allPaths.indexOf(text, pathStart[0]); at >= 0 && row < paths.length;) {
      let low = row;
      let high = paths.length - 1;
      while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (pathStart[middle] <= at) low = middle; else high = middle - 1;
      }
      row = low;
      if (at + text.length <= pathStart[row] + paths[row].length) each(row);
      ++row;
      if (row >= paths.length) break;
      at = allPaths.indexOf(text, pathStart[row]);
    }
  }
  // The longest run of a glob's plain characters: every path it matches holds it.
  function globLiteral(glob) {
    let best = '';
    let run = '';
    for (let i = 0; i < glob.length; ++i) {
      const ch = glob[i];
      const end = ch === '[' ? glob.indexOf(']', i + 2) : -1;
      if (ch === '*' || ch === '?' || end >= 0) {
        if (run.length > best.length) best = run;
        run = '';
        if (end >= 0) i = end;
      } else run += ch;
    }
    return run.length > best.length ? run : best;
  }
  const findingsAt = new Map();  // "row:column" -> findings
  const rowHasFinding = new Uint8Array(data.rows.length);
  for (const finding of data.lint.findings) {
    if (!finding.cell) continue;
    const key = finding.cell[0] + ':' + finding.cell[1];
    if (!findingsAt.has(key)) findingsAt.set(key, []);
    findingsAt.get(key).push(finding);
    rowHasFinding[finding.cell[0]] = 1;
  }

  // ---- Header ----

  const header = el('header');
  add(header, el('h1', null, 'veltocust report'));
  const view = data.view;
  const described = el('p', 'mono');
  const parts = [];
  const mapped = view.maps.length > 0 || view.images.length > 0;
  parts.push(view.root !== null ? '--root ' + shown(view.root)
             : mapped ? 'an empty root' : 'this machine\'s own root');
  for (const map of view.maps) parts.push('--map ' + shown(map.target) + '=' + shown(map.source));
  for (const image of view.images) parts.push('--image ' + shown(image.target) + '=' + shown(image.source));
  parts.push(view.type + ' directories' + (view.subdir !== null ? ' below ' + shown(view.subdir) : ''));
  described.textContent = 'view: ' + parts.join(', ');
  add(header, described);
  add(header, el('p', 'muted', data.tool + ' ' + data.version));
  const counts = el('p', 'counts');
  const c = data.counts;
  const countTexts = [counted(c.paths, 'path', 'paths'), counted(c.copies, 'copy', 'copies'),
    counted(c.slots, 'slot holding files', 'slots holding files')];
  for (const kind of data.kinds) if (kind.name !== 'absent') countTexts.push(c[kind.name] + ' ' + kind.name);
  countTexts.push(counted(c.findings.error, 'error', 'errors'), counted(c.findings.warning, 'warning', 'warnings'),
    counted(c.findings.note, 'note', 'notes'));
  countTexts.push(counted(c.downloads, 'downloadable folder lookup', 'downloadable folder lookups'));
  for (const text of countTexts) add(counts, el('span', null, text));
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

  const gridSection = section('grid', 'Paths against slots');
  const legend = el('div', 'legend');
  for (const kind of data.kinds) add(legend, add(el('span'), cellNode(kind.letter), kind.name));
  add(gridSection, legend);

  const filters = el('div', 'filters');
  const search = el('input');
  search.type = 'search';
  search.id = 'filter-search';
  search.placeholder = 'path: a substring, or a glob with * ? [ ]';
  search.setAttribute('aria-label', 'Filter the paths');
  function checkbox(id, label) {
    const box = el('input');
    box.type = 'checkbox';
    box.id = id;
    const wrap = add(el('label'), box, ' ' + label);
    add(filters, wrap);
    return box;
  }
  add(filters, search);
  const multi = checkbox('filter-multi', 'only paths in more than one layer');
  const withFinding = checkbox('filter-finding', 'only paths with a finding');
  const layer = el('select');
  layer.id = 'filter-layer';
  layer.setAttribute('aria-label', 'One layer alone');
  add(layer, Object.assign(el('option', null, 'every layer'), { value: '' }));
  data.slots.forEach((slot, column) => {
    add(layer, Object.assign(el('option', null, 'slot ' + slot.slot + ' ' + shown(slot.dir) + ' alone'), { value: String(column) }));
  });
  add(filters, layer);
  const shownCount = el('span', 'muted');
  shownCount.id = 'row-count';
  add(filters, shownCount);
  add(gridSection, filters);

  const layout = el('div', 'layout');
  const gridBox = el('div', 'gridbox');
  const gridHead = el('div', 'gridhead');
  const scroller = el('div', 'scroller');
  scroller.id = 'grid-rows';
  const spacer = el('div', 'spacer');
  add(scroller, spacer);
  add(gridBox, gridHead, scroller);
  const details = el('aside', 'details');
  details.id = 'details';
  add(details, el('p', 'muted', 'Click a cell to see that copy.'));
  add(layout, gridBox, details);
  add(gridSection, layout);

  let columns = data.slots.map((slot, column) => column);  // the columns drawn
  let visible = [];  // the rows that pass the filters, in order
  let selected = null;  // {row, column}

  function drawHead() {
    gridHead.textContent = '';
    for (const column of columns) {
      const slot = data.slots[column];
      const head = add(el('span', 'col'), el('span', 'dir', shown(slot.dir)), el('span', 'num', slot.slot));
      head.title = 'slot ' + slot.slot + ': ' + shown(slot.dir);
      add(gridHead, head);
    }
    add(gridHead, el('span', 'pathhead', 'path'));
  }

  // A glob matches the whole path; * and ? cross folders too.
  function globRegExp(glob) {
    let source = '^';
    for (let i = 0; i < glob.length; ++i) {
      const ch = glob[i];
      if (ch === '*') source += '[\\s\\S]*';
      else if (ch === '?') source += '[\\s\\S]';
      else if (ch === '[') {
        const end = glob.indexOf(']', i + 2);
        if (end < 0) { source += '\\['; continue; }
        let set = glob.slice(i + 1, end).replace(/\\/g, '\\\\');
        if (set[0] === '!') set = '^' + set.slice(1);
        source += '[' + set + ']';
        i = end;
      } else source += ch.replace(/[.+^${}()|\\\]/-]/g, '\\$&');
    }
    try { return new RegExp(source + '$'); } catch { return null; }
  }

  function applyFilters() {
    const text = search.value;
    const glob = /[*?[]/.test(text) ? globRegExp(text) : null;
    const alone = layer.value === '' ? -1 : Number(layer.value);
    columns = alone < 0 ? data.slots.map((slot, column) => column) : [alone];
    const result = [];
    const passes = (i) => !(multi.checked && copyCount[i] < 2) && !(withFinding.checked && !rowHasFinding[i]) &&
      !(alone >= 0 && data.rows[i][3][alone] === 0);
    const literal = text === '' ? '' : glob ? globLiteral(text) : text;
    if (literal !== '' && !literal.includes('\0')) {
      rowsHolding(literal, (i) => { if (passes(i) && (!glob || glob.test(paths[i]))) result.push(i); });
    } else {
      for (let i = 0; i < paths.length; ++i) {
        if (!passes(i)) continue;
        if (text !== '' && !(glob ? glob.test(paths[i]) : paths[i].includes(text))) continue;
        result.push(i);
      }
    }
    visible = result;
    shownCount.textContent = visible.length + ' of ' + paths.length + ' paths';
    spacer.style.height = (visible.length * ROW) + 'px';
    drawHead();
    drawRows();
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
      for (const column of columns) {
        const cell = cellNode(row[2][column]);
        cell.dataset.row = String(index);
        cell.dataset.col = String(column);
        cell.tabIndex = -1;
        cell.title = 'slot ' + data.slots[column].slot + ': ' + kindOf[row[2][column]];
        if (selected && selected.row === index && selected.column === column) cell.classList.add('selected');
        line.appendChild(cell);
      }
      line.appendChild(el('span', 'path', shown(paths[index])));
      fragment.appendChild(line);
    }
    spacer.textContent = '';
    spacer.appendChild(fragment);
  }

  scroller.addEventListener('scroll', drawRows, { passive: true });
  search.addEventListener('input', applyFilters);
  for (const control of [multi, withFinding, layer]) control.addEventListener('change', applyFilters);

  function field(list, name, value) {
    add(list, el('dt', null, name), el('dd', null, value));
  }

  // A diff as delta --diff prints it: the hunks alone get their two header
  // lines again, from the paths of the copy and of the copy above it.
  function showDiff(parent, diff, lower, upper) {
    if (diff.instead !== undefined) {
      add(parent, el('p', 'mono', diff.instead));
      return;
    }
    const text = typeof diff === 'string' ? '--- ' + lower + '\n+++ ' + upper + '\n' + diff : diff.diff;
    const pre = el('pre', 'diff');
    text.split('\n').forEach((line, at) => {
      if (line === '') return;  // after the last line break
      let kind = '';
      if (at < 2) kind = 'd-file';
      else if (line.startsWith('@@')) kind = 'd-hunk';
      else if (line[0] === '+') kind = 'd-add';
      else if (line[0] === '-') kind = 'd-del';
      add(pre, el('span', kind, line));
    });
    add(parent, pre);
  }

  function showCell(index, column) {
    const row = data.rows[index];
    const slot = data.slots[column];
    const letter = row[2][column];
    const copy = row[3][column];
    const rel = paths[index];
    details.textContent = '';
    details.dataset.row = String(index);
    details.dataset.col = String(column);
    add(details, el('h3', 'path', shown(rel)));
    const list = el('dl');
    field(list, 'slot', slot.slot + ' ' + shown(slot.dir));
    field(list, 'kind', kindOf[letter]);
    field(list, 'path', shown(slot.dir + '/' + rel));
    if (slot.host !== '') field(list, 'host path', shown(slot.host + '/' + rel));
    if (copy !== 0) {
      field(list, 'type', data.types[copy[0]]);
      field(list, 'size', copy[1] < 0 ? 'unknown' : copy[1] + ' bytes');
      const hiddenBy = copy.length > 2 ? copy[2] : -1;
      if (hiddenBy >= 0) {
        const above = data.slots[hiddenBy];
        field(list, 'hidden by', 'slot ' + above.slot + ' ' + shown(above.dir + '/' + rel) +
          (copy.length > 4 && copy[4] === 1 ? ' (the same file)' : ''));
      }
      if (copy.length > 5 && copy[5] !== null) field(list, 'link to', shown(copy[5]));
    }
    add(details, list);
    for (const finding of findingsAt.get(index + ':' + column) || []) {
      add(details, add(el('p'), el('span', 'sev-' + finding.severity, finding.severity), ': ' + finding.message + ' ',
        el('span', 'check', '[' + finding.check + ']')));
    }
    if (copy !== 0 && copy.length > 3 && copy[3] >= 0) {
      add(details, el('h3', null, 'Diff against the copy above that hides it'));
      showDiff(details, data.diffs[copy[3]], slot.dir + '/' + rel, data.slots[copy[2]].dir + '/' + rel);
    }
  }

  function select(index, column) {
    selected = { row: index, column: column };
    showCell(index, column);
    drawRows();
    const cell = spacer.querySelector('.cell[data-row="' + index + '"][data-col="' + column + '"]');
    if (cell) cell.focus({ preventScroll: true });
  }

  spacer.addEventListener('click', (event) => {
    const cell = event.target.closest('.cell');
    if (cell) select(Number(cell.dataset.row), Number(cell.dataset.col));
  });

  // The keyboard: the arrows move the selection over the rows and columns
  // drawn, the list scrolling along; Home and End go to the first and last row.
  scroller.tabIndex = 0;
  scroller.setAttribute('aria-label', 'The grid: arrows move between cells');
  scroller.addEventListener('keydown', (event) => {
    if (visible.length === 0 || columns.length === 0) return;
    let at = selected ? visible.indexOf(selected.row) : -1;
    let column = selected && columns.includes(selected.column) ? columns.indexOf(selected.column) : 0;
    const moves = { ArrowDown: [1, 0], ArrowUp: [-1, 0], ArrowRight: [0, 1], ArrowLeft: [0, -1],
      Home: [-visible.length, 0], End: [visible.length, 0] };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    at = at < 0 ? 0 : Math.min(visible.length - 1, Math.max(0, at + move[0]));
    column = Math.min(columns.length - 1, Math.max(0, column + move[1]));
    const top = at * ROW;
    if (top < scroller.scrollTop) scroller.scrollTop = top;
    else if (top + ROW > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = top + ROW - scroller.clientHeight;
    select(visible[at], columns[column]);
  });

  // A finding's link: the filters let the row through, the row is scrolled
  // into view, the cell selected.
  function goTo(index, column) {
    let at = visible.indexOf(index);
    if (at < 0 || !columns.includes(column)) {
      search.value = '';
      multi.checked = false;
      withFinding.checked = false;
      layer.value = '';
      applyFilters();
      at = visible.indexOf(index);
    }
    const top = at * ROW;
    if (top < scroller.scrollTop || top + ROW > scroller.scrollTop + scroller.clientHeight) {
      scroller.scrollTop = Math.max(0, top - Math.floor(scroller.clientHeight / 2));
    }
    gridSection.scrollIntoView({ block: 'start' });
    select(index, column);
  }

  // ---- The policy ----

  const policySection = section('policy', 'Policy');
  const policy = data.policy;
  const sources = el('table');
  add(sources, add(el('tr'), el('th', null, 'source'), el('th', null, 'name'), el('th', null, 'state'),
    el('th', null, 'why')));
  for (const source of policy.sources) {
    add(sources, add(el('tr'), el('td', null, source.source), el('td', 'mono', shown(source.name)),
      el('td', null, source.state),
      el('td', null, source.reason !== undefined ? source.reason : (source.state === 'used' ? 'gave the policy' : ''))));
  }
  add(policySection, sources);
  // What nearly made another list: policy's notes, and lint's findings of
  // the entries and directories (the source's own finding is the table above).
  const misses = data.lint.findings.filter((finding) =>
    (finding.check.startsWith('policy-') && finding.check !== 'policy-source') || finding.check === 'dir-missing');
  if (policy.notes.length + misses.length > 0) {
    add(policySection, el('h3', null, 'Near misses'));
    const notes = el('ul');
    notes.id = 'near-misses';
    for (const note of policy.notes) add(notes, el('li', null, 'note: ' + note));
    for (const finding of misses) {
      add(notes, add(el('li'), el('span', 'mono', shown(finding.path)), ': ', el('span', 'sev-' + finding.severity,
        finding.severity), ': ' + finding.message + ' ', el('span', 'check', '[' + finding.check + ']')));
    }
    add(policySection, notes);
  }
  add(policySection, el('h3', null, policy.type + ' directories, slot 0 the lowest priority'));
  const dirs = el('table');
  add(dirs, add(el('tr'), el('th', null, 'slot'), el('th', null, 'directory')));
  for (const dir of policy.dirs) add(dirs, add(el('tr'), el('td', null, dir.slot), el('td', 'mono', shown(dir.dir))));
  add(policySection, dirs);

  // ---- Lint ----

  const lintSection = section('lint', 'Lint findings');
  for (const severity of ['error', 'warning', 'note']) {
    const found = data.lint.findings.filter((finding) => finding.severity === severity);
    add(lintSection, el('h3', null, found.length + ' ' + severity + (found.length === 1 ? '' : 's')));
    const list = el('ul', 'findings');
    for (const finding of found) {
      const item = el('li');
      const place = el('a', 'path finding-link', shown(finding.path));
      if (finding.cell) {
        place.href = '#grid';
        place.dataset.row = String(finding.cell[0]);
        place.dataset.col = String(finding.cell[1]);
        place.addEventListener('click', (event) => {
          event.preventDefault();
          goTo(finding.cell[0], finding.cell[1]);
        });
      } else {
        place.href = finding.check.startsWith('version') ? '#downloads' : '#policy';
      }
      add(item, place, ': ', el('span', 'sev-' + severity, severity), ': ' + finding.message + ' ',
        el('span', 'check', '[' + finding.check + ']'));
      if (finding.host_path) add(item, el('div', 'muted mono', shown(finding.host_path)));
      add(list, item);
    }
    add(lintSection, list);
  }

  // ---- Downloads ----

  const downloadSection = section('downloads', 'Downloadable folders');
  if (data.downloads.length === 0) add(downloadSection, el('p', 'muted', 'No folder holds a version.txt.'));
  for (const told of data.downloads) {
    const box = el('div', 'download');
    add(box, el('h3', 'mono', shown(told.relpath) + ' (' + (told.variant === 'vendor' ? 'vendor_get_download_cfg_file'
      : 'get_download_cfg_file') + ')'));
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
    add(box, table);
    const steps = el('ul');
    if (told.first !== null) add(steps, el('li', null, shown(told.first) + ': the first copy that exists, the choice without a comparison'));
    for (const step of told.comparisons) {
      const outcome = { 'replaced': 'replaced the choice', 'kept-on-tie': 'the choice kept on a tie',
        'kept-as-newer': 'the choice kept as newer' }[step.outcome];
      add(steps, el('li', null, shown(step.candidate) + ' (' + step.candidate_number + ') against ' +
        shown(step.current) + ' (' + step.current_number + '): ' + outcome));
    }
    if (!told.consistent && told.candidates.filter((candidate) => candidate.exists).length > 1) {
      add(steps, el('li', null, 'the library\'s log lines do not match the copies the tool sees: no comparison is shown'));
    }
    add(box, steps);
    add(box, el('p', null, told.exists ? 'chosen: ' + shown(told.path) + ', version ' + shown(told.version)
      : 'chosen: none, no copy exists'));
    add(downloadSection, box);
  }

  document.title = 'veltocust report: ' + (view.root !== null ? shown(view.root) : 'this machine');
  applyFilters();
  document.documentElement.dataset.ready = '1';
  performance.mark('veltocust-ready');  // for the benchmark: the page is interactive
}

decodePageData(document.getElementById('veltocust-data').textContent).then(drawPage, (error) => {
  document.body.appendChild(document.createElement('p')).textContent = 'The page could not read its data: ' + error.message;
  throw error;
});
