// The report page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. For the sample device, the broken device and a device of
// hostile names, the page is made by the built tool and opened from disk;
// what it shows is checked against the tool's own answers (matrix --json,
// delta --diff --json, lint --json). A screenshot of each goes into the
// build folder for CI's artifacts. The page of a change of two views (the
// sample device without and with a COTA package, the hostile device against
// an altered copy) is checked against compare --content --diff --json.
// Where Firefox is installed, the one-view pages are opened there too.
//
//   node report_test.mjs TOOL SAMPLE_DEVICE BROKEN_DEVICE OUT_DIR
//
// Exit status 0 when every check holds, 1 when one fails, 77 (skipped) when
// chromium is not installed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const FIREFOX = process.env.FIREFOX || '/usr/bin/firefox-esr';
const [tool, sampleDevice, brokenDevice, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node report_test.mjs TOOL SAMPLE_DEVICE BROKEN_DEVICE OUT_DIR');
  process.exit(2);
}
if (!fs.existsSync(CHROMIUM)) {
  console.log(`SKIP: ${CHROMIUM} is not installed (Debian's chromium package; scripts/install-deps.sh installs it)`);
  process.exit(77);
}
const puppeteer = (await import('puppeteer-core')).default;

function runTool(args, okStatuses = [0]) {
  try {
    return execFileSync(tool, args, { encoding: 'utf8', maxBuffer: 1 << 28, env: { ...process.env, CUST_POLICY_DIRS: '' } });
  } catch (error) {
    if (okStatuses.includes(error.status)) return error.stdout;
    throw new Error(`${tool} ${args.join(' ')}: status ${error.status}: ${error.stderr}`);
  }
}

function toolJson(root, args) {
  return JSON.parse(runTool(['--root', root, ...args, '--json'], [0, 1]));
}

// A device whose names and policy are made to break a page that took them
// as markup: every one must show as text, and none may run.
function makeHostileDevice(root) {
  const htmlDir = '/odm/<img src=x onerror="window.__pwned=1">';
  const write = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  };
  write('data/cota/cota_cfg/cust_policy_dirs.cfg', `/vendor/etc:${htmlDir}:/data/cota`);
  const names = [
    'xml/<script>window.__pwned=2<\\script>.xml',
    'x</script><img src=x onerror=window.__pwned=3>',  // a folder "x<" and a file "script><img ...>"
    'quotes/"\'`.xml',
    'ctl/bell\u0007esc\u001b[31m.xml',
    'amp/&lt;b&gt;&amp;.xml',
    'sep/line\u2028para\u2029.xml',
    'fmt/a.xml:99:1: error: forged',
    'fmt/rtl\u202elmx.exe',
    'fmt/zero\u200bwidth\ufeff.xml',
  ];
  for (const name of names) {
    write('vendor/etc/' + name, 'low\n');
    write(htmlDir.slice(1) + '/' + name, 'high\n');
  }
  // A name that is not UTF-8: the page's data is JSON all the same.
  for (const dir of ['vendor/etc', htmlDir.slice(1)]) {
    write(dir + '/bytes/keep', 'x\n');
    fs.writeFileSync(Buffer.concat([Buffer.from(path.join(root, dir, 'bytes') + '/bad'), Buffer.from([0xff]), Buffer.from('.xml')]), 'x\n');
  }
  return { htmlDir, names };
}

// Every row the page draws, scrolling its list from the top to the end.
async function gridRows(page) {
  return page.evaluate(async () => {
    const scroller = document.getElementById('grid-rows');
    const rows = new Map();
    for (let top = 0; ; top += scroller.clientHeight) {
      scroller.scrollTop = top;
      scroller.dispatchEvent(new Event('scroll'));
      for (const row of scroller.querySelectorAll('.row')) {
        rows.set(Number(row.dataset.row), {
          path: row.querySelector('.path').textContent,
          cells: [...row.querySelectorAll('.cell')].map((cell) => cell.textContent),
        });
      }
      if (top + scroller.clientHeight >= scroller.scrollHeight) break;
    }
    scroller.scrollTop = 0;
    scroller.dispatchEvent(new Event('scroll'));
    return [...rows.entries()].sort((a, b) => a[0] - b[0]).map(([, row]) => row);
  });
}

async function setFilters(page, { text = '', multi = false, finding = false, layer = '' }) {
  await page.evaluate((text, multi, finding, layer) => {
    const search = document.getElementById('filter-search');
    search.value = text;
    search.dispatchEvent(new Event('input'));
    for (const [id, on] of [['filter-multi', multi], ['filter-finding', finding]]) {
      const box = document.getElementById(id);
      box.checked = on;
      box.dispatchEvent(new Event('change'));
    }
    const select = document.getElementById('filter-layer');
    select.value = layer;
    select.dispatchEvent(new Event('change'));
  }, text, multi, finding, layer);
  return (await gridRows(page)).map((row) => row.path);
}

const LETTERS = { effective: 'E', overridden: 'O', identical: 'I', shadowed: 'S', dangling: 'D', 'too-long': 'T', absent: '.' };

async function checkSample(browser, name, root) {
  const problems = [];  // requests that left the page, console errors
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  await page.setRequestInterception(true);
  const pageFile = path.join(outDir, `report-${name}.html`);
  const pageUrl = pathToFileURL(pageFile).href;
  page.on('request', (request) => {
    if (request.url() === pageUrl) return request.continue();
    problems.push(`request: ${request.url()}`);
    return request.abort();
  });
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warn') problems.push(`console ${message.type()}: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));

  runTool(['--root', root, 'report', '-o', pageFile]);
  const matrix = toolJson(root, ['matrix']);
  // Each slot's directory and each path as the tool shows them to a person:
  // the slot lines and the end of each row of matrix's text.
  const textLines = runTool(['--root', root, 'matrix', '--color', 'never'], [0, 1]).split('\n');
  const slotDirs = textLines.slice(0, matrix.slots.length).map((line) => line.slice('slot NN  '.length));
  const rowLines = textLines.slice(matrix.slots.length + 2, matrix.slots.length + 2 + matrix.rows.length);
  // A byte that is not UTF-8 is \xHH in the text, U+FFFD in JSON and so on the page.
  const shownPaths = rowLines.map((line) => line.slice(3 * matrix.slots.length + 1).replace(/\\x[89a-f][0-9a-f]/g, '\ufffd'));
  const lint = toolJson(root, ['lint']);
  const delta = toolJson(root, ['delta', '--diff']);
  await page.goto(pageUrl, { waitUntil: 'load' });
  await page.waitForSelector('html[data-ready="1"]', { timeout: 5000 });

  // The page's script reads its data block back into report --json's data, whole.
  const decoded = await page.evaluate(() => decodePageData(document.getElementById('veltocust-data').textContent));
  assert.deepEqual(decoded, toolJson(root, ['report']), `${name}: the page's data is report --json`);

  // The grid is matrix --json: the same columns, rows and letters.
  const heads = await page.$$eval('.gridhead .col', (nodes) => nodes.map((node) =>
    [Number(node.querySelector('.num').textContent), node.querySelector('.dir').textContent]));
  assert.deepEqual(heads, matrix.slots.map((slot, i) => [slot.slot, slotDirs[i]]), `${name}: the columns`);
  const drawn = await gridRows(page);
  assert.deepEqual(drawn, matrix.rows.map((row, i) => ({ path: shownPaths[i], cells: row.cells.map((cell) => LETTERS[cell.kind]) })),
    `${name}: the grid`);

  // The filters give the rows a script gets from matrix --json and lint --json.
  const paths = matrix.rows.map((row) => row.path);
  const held = (row) => row.cells.filter((cell) => cell.kind !== 'absent').length;
  const dirOf = new Map(matrix.slots.map((slot) => [slot.slot, slot.dir]));
  const findingPaths = new Set(lint.findings.map((finding) => finding.path));
  const withFinding = matrix.rows.filter((row) => row.cells.some((cell) =>
    cell.kind !== 'absent' && findingPaths.has(dirOf.get(cell.slot) + '/' + row.path))).map((row) => row.path);
  const cases = [
    [{ text: 'xml' }, paths.filter((p) => p.includes('xml'))],
    [{ text: '*.txt' }, paths.filter((p) => p.endsWith('.txt'))],
    [{ text: 'apn/*' }, paths.filter((p) => p.startsWith('apn/'))],
    [{ text: 'no such path at all' }, []],
    [{ multi: true }, matrix.rows.filter((row) => held(row) > 1).map((row) => row.path)],
    [{ finding: true }, withFinding],
  ];
  matrix.slots.forEach((slot, column) => {
    cases.push([{ layer: String(column) }, matrix.rows.filter((row) => row.cells[column].kind !== 'absent').map((row) => row.path)]);
  });
  for (const [filter, want] of cases) {
    const wantShown = want.map((p) => shownPaths[paths.indexOf(p)]);
    assert.deepEqual(await setFilters(page, filter), wantShown, `${name}: filter ${JSON.stringify(filter)}`);
  }
  const alone = await page.$$eval('.gridhead .col', (nodes) => nodes.length);
  assert.equal(alone, 1, `${name}: one layer alone shows its column only`);
  await setFilters(page, {});

  // Clicking an overridden cell shows delta --diff's diff of that copy.
  let diffs = 0;
  for (const entry of delta.entries.filter((e) => e.kind === 'overridden')) {
    for (const hidden of entry.hidden.filter((h) => typeof h.diff === 'string')) {
      const row = paths.indexOf(entry.path);
      const column = matrix.slots.findIndex((slot) => slot.slot === hidden.slot);
      await page.evaluate((row) => {
        const scroller = document.getElementById('grid-rows');
        scroller.scrollTop = row * 22;
        scroller.dispatchEvent(new Event('scroll'));
      }, row);
      await page.click(`.cell[data-row="${row}"][data-col="${column}"]`);
      const shownDiff = await page.$eval('#details pre.diff', (pre) => [...pre.children].map((line) => line.textContent).join('\n'));
      assert.equal(shownDiff + '\n', hidden.diff, `${name}: the diff of ${hidden.path}`);
      ++diffs;
    }
  }
  if (name === 'device') assert.ok(diffs > 0, 'the sample device has overridden copies with a diff');

  // Every finding of a copy links to its cell: it is selected and in view.
  const cellPaths = new Set();
  for (const row of matrix.rows) {
    for (const cell of row.cells) if (cell.kind !== 'absent') cellPaths.add(dirOf.get(cell.slot) + '/' + row.path);
  }
  const linked = lint.findings.filter((finding) => cellPaths.has(finding.path));
  const links = await page.$$('a.finding-link[data-row]');
  assert.equal(links.length, linked.length, `${name}: one link per finding of a copy`);
  for (let i = 0; i < links.length; ++i) {
    const link = (await page.$$('a.finding-link[data-row]'))[i];
    const want = await link.evaluate((a) => [Number(a.dataset.row), Number(a.dataset.col)]);
    await link.click();
    const landed = await page.evaluate(() => {
      const cell = document.querySelector('.cell.selected');
      if (!cell) return null;
      const box = cell.getBoundingClientRect();
      const frame = document.getElementById('grid-rows').getBoundingClientRect();
      return { row: Number(cell.dataset.row), col: Number(cell.dataset.col), inView: box.top >= frame.top && box.bottom <= frame.bottom,
        focused: document.activeElement === cell };
    });
    assert.deepEqual(landed, { row: want[0], col: want[1], inView: true, focused: true }, `${name}: finding link ${i}`);
    const finding = linked.find((f) => f.path === matrix.slots[want[1]].dir + '/' + matrix.rows[want[0]].path);
    assert.ok(finding, `${name}: link ${i} lands on the cell of a finding's path`);
  }

  // The keyboard moves the selection: down a row, right a column, to the last row.
  await page.click(`#grid-rows .cell[data-row="0"][data-col="0"]`);
  const keyed = [];
  for (const key of ['ArrowDown', 'ArrowRight', 'End', 'ArrowUp', 'Home']) {
    await page.keyboard.press(key);
    keyed.push(await page.$eval('#details', (box) => [Number(box.dataset.row), Number(box.dataset.col)]));
  }
  const lastRow = matrix.rows.length - 1;
  const second = Math.min(1, lastRow);
  const right = Math.min(1, matrix.slots.length - 1);
  assert.deepEqual(keyed, [[second, 0], [second, right], [lastRow, right], [Math.max(0, lastRow - 1), right], [0, right]],
    `${name}: the arrows move the selection`);

  // The policy's near misses: its notes, and lint's findings of its entries and directories.
  const policyJson = toolJson(root, ['policy']);
  const misses = await page.$$eval('#near-misses li', (items) => items.map((item) => item.textContent));
  const wantMisses = policyJson.notes.map((note) => 'note: ' + note);
  for (const finding of lint.findings) {
    if ((finding.check.startsWith('policy-') && finding.check !== 'policy-source') || finding.check === 'dir-missing') {
      wantMisses.push(`${finding.path}: ${finding.severity}: ${finding.message} [${finding.check}]`);
    }
  }
  assert.deepEqual(misses, wantMisses, `${name}: the near misses`);
  if (name === 'broken-device') assert.ok(misses.length >= 5, 'the broken device has near misses');

  // The screenshot shows a copy's diff where there is one.
  const firstDiff = await page.$('#grid-rows .cell.k-overridden');
  if (firstDiff) await firstDiff.click();
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(outDir, `report-${name}.png`) });
  assert.deepEqual(problems, [], `${name}: no request leaves the page, no console error`);
  await page.close();
  return { rows: drawn.length, findingLinks: links.length, diffs };
}

async function checkHostile(browser) {
  // Outside the build folder, whose other checks read every file name in it.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'veltocust-hostile-'));
  try {
    return await checkHostileIn(browser, root);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

async function checkHostileIn(browser, root) {
  const { htmlDir, names } = makeHostileDevice(root);
  const result = await checkSample(browser, 'hostile', root);
  const page = await browser.newPage();
  await page.setJavaScriptEnabled(true);
  await page.goto(pathToFileURL(path.join(outDir, 'report-hostile.html')).href, { waitUntil: 'load' });
  await page.waitForSelector('html[data-ready="1"]', { timeout: 5000 });
  const seen = await page.evaluate(() => ({
    pwned: window.__pwned,
    elements: document.querySelectorAll('img, b').length,
    scripts: document.scripts.length,
    text: document.body.textContent,
    // What the page shows, without its data block, whose JSON may hold any character.
    shownText: (() => {
      const copy = document.body.cloneNode(true);
      for (const node of copy.querySelectorAll('script, noscript')) node.remove();
      return copy.textContent;
    })(),
  }));
  assert.equal(seen.pwned, undefined, 'no name ran as script');
  assert.equal(seen.elements, 0, 'no name became an element');
  assert.equal(seen.scripts, 2, 'the page holds its data block and its own script, nothing else');
  assert.ok(seen.text.includes(htmlDir), 'the policy entry that holds HTML is shown as text');
  for (const name of names.filter((n) => !/[\u0000-\u001f\u2028\u2029\u202e\u200b:]/.test(n))) {
    assert.ok(seen.text.includes(name), `${JSON.stringify(name)} is shown as text`);
  }
  for (const [escaped, what] of [
    ['"ctl/bell\\x07esc\\x1b[31m.xml"', 'control bytes'],
    ['"sep/line\\u2028para\\u2029.xml"', 'line and paragraph separators'],
    ['"fmt/rtl\\u202elmx.exe"', 'a bidirectional control'],
    ['"fmt/zero\\u200bwidth\\ufeff.xml"', 'zero-width characters'],
    ['"fmt/a.xml\\x3a99\\x3a1\\x3a error: forged"', 'a position and a severity in a name'],
    ['"bytes/bad\ufffd.xml"', 'a byte that is not UTF-8'],
  ]) {
    assert.ok(seen.text.includes(escaped), `${what} shown escaped: ${escaped}`);
  }
  const raw = seen.shownText.match(/.{0,40}[\u2028\u2029\u202a-\u202e\u2066-\u2069\u200b-\u200f\u2060\ufeff\u061c]/);
  assert.equal(raw && raw[0], null, 'no layout character reaches the page raw');
  // The page's Content Security Policy lets only its own code run: a script
  // put into the page later, inline or from a file, is refused, and nothing loads.
  const refused = [];
  page.on('console', (message) => refused.push(message.text()));
  const injected = await page.evaluate(async () => {
    const inline = document.createElement('script');
    inline.textContent = 'window.__injected = 1';
    document.body.appendChild(inline);
    const style = document.createElement('style');
    style.textContent = 'body { display: none }';
    document.head.appendChild(style);
    return { ran: window.__injected !== undefined, styled: getComputedStyle(document.body).display };
  });
  assert.deepEqual(injected, { ran: false, styled: 'block' }, 'the CSP refuses code the page did not bring');
  assert.ok(refused.some((text) => text.includes('Content Security Policy')), 'the refusal names the CSP');
  await page.close();
  return result;
}

// The page of a change of two views, each a list of view options: its
// changed-only filter gives exactly compare's paths, each change's cell
// holds its letter and gives compare --content --diff's diff, and nothing
// leaves the page or reaches its console. Returns the page and compare's answer.
async function checkChange(browser, name, before, after) {
  const problems = [];
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  await page.setRequestInterception(true);
  const pageFile = path.join(outDir, `report-${name}.html`);
  const pageUrl = pathToFileURL(pageFile).href;
  page.on('request', (request) => {
    if (request.url() === pageUrl) return request.continue();
    problems.push(`request: ${request.url()}`);
    return request.abort();
  });
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warn') problems.push(`console ${message.type()}: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));

  const views = [...before, ...after];
  runTool([...views, 'report', '-o', pageFile]);
  const compare = JSON.parse(runTool(['--json', ...views, 'compare', '--content', '--diff'], [0, 1]));
  // Each path as the tool shows it to a person: the end of its row in each view's matrix.
  const shownOf = new Map();
  for (const view of [before, after]) {
    const matrix = JSON.parse(runTool(['--json', ...view, 'matrix'], [0, 1]));
    const lines = runTool([...view, 'matrix', '--color', 'never'], [0, 1]).split('\n');
    const rowLines = lines.slice(matrix.slots.length + 2, matrix.slots.length + 2 + matrix.rows.length);
    matrix.rows.forEach((row, i) => shownOf.set(row.path,
      rowLines[i].slice(3 * matrix.slots.length + 1).replace(/\\x[89a-f][0-9a-f]/g, '\ufffd')));
  }
  await page.goto(pageUrl, { waitUntil: 'load' });
  await page.waitForSelector('html[data-ready="1"]', { timeout: 5000 });
  const data = await page.evaluate(() => decodePageData(document.getElementById('veltocust-data').textContent));
  assert.deepEqual(data, JSON.parse(runTool(['--json', ...views, 'report'])), `${name}: the page's data is report --json`);

  // The letters of the changes stand in the legend beside their names.
  const legend = await page.$$eval('.legend .cell.mark', (cells) => cells.map((cell) => cell.parentNode.textContent));
  assert.deepEqual(legend, ['Cchanged', 'Mmoved', 'Aappeared', 'Gdisappeared'], `${name}: the legend letters the changes`);
  const letterOf = { changed: 'C', moved: 'M', appeared: 'A', disappeared: 'G' };

  // Only changed paths: exactly compare's, in its order.
  await page.evaluate(() => {
    const box = document.getElementById('filter-changed');
    box.checked = true;
    box.dispatchEvent(new Event('change'));
  });
  const drawn = await gridRows(page);
  assert.deepEqual(drawn.map((row) => row.path), compare.changes.map((change) => shownOf.get(change.path)),
    `${name}: the changed-only filter gives compare's paths`);
  assert.ok(compare.changes.length > 0, `${name}: something changes`);

  // Each change's cells carry its letter; a click shows compare's diff of the path.
  let diffs = 0;
  let marked = 0;
  for (const [at, change] of compare.changes.entries()) {
    const row = data.rows.findIndex((merged) => merged[0] === change.path);
    const cells = data.changes[data.rows[row][3]].cells;
    for (const side of ['before', 'after']) {
      if (!cells[side]) continue;
      await page.evaluate((at) => {
        const scroller = document.getElementById('grid-rows');
        scroller.scrollTop = at * 22;
        scroller.dispatchEvent(new Event('scroll'));
      }, at);
      const selector = `.cell[data-row="${row}"][data-side="${side}"][data-col="${cells[side][1]}"]`;
      const letter = await page.$eval(selector, (cell) => cell.textContent);
      assert.equal(letter, letterOf[change.change], `${name}: the ${side} cell of ${change.path} is lettered`);
      ++marked;
      await page.click(selector);
      const shownDiff = await page.$$eval('#details pre.change-diff', (pres) => pres.map((pre) => pre.textContent));
      assert.deepEqual(shownDiff, typeof change.diff === 'string' ? [change.diff] : [], `${name}: the diff of ${change.path}`);
      if (shownDiff.length > 0) ++diffs;
    }
  }
  assert.ok(diffs > 0, `${name}: a changed cell shows a diff`);

  // Each finding that appears or disappears and has a cell in its view links
  // to that cell: the after view's for one that appears, the before view's
  // for one that disappears.
  const linked = [];
  for (const [list, side] of [[data.lint.appeared, 'after'], [data.lint.disappeared, 'before']]) {
    for (const finding of list.filter((found) => found.cell)) {
      const row = data.rows.findIndex((merged) => merged[side === 'before' ? 1 : 2] === finding.cell[0]);
      linked.push([row, side, finding.cell[1]]);
    }
  }
  const links = await page.$$eval('a.finding-link[data-row]', (anchors) =>
    anchors.map((a) => [Number(a.dataset.row), a.dataset.side, Number(a.dataset.col)]));
  assert.deepEqual(links, linked, `${name}: the findings' links`);
  for (const [i, want] of linked.entries()) {
    await (await page.$$('a.finding-link[data-row]'))[i].click();
    const landed = await page.$eval('#details', (box) => [Number(box.dataset.row), box.dataset.side, Number(box.dataset.col)]);
    assert.deepEqual(landed, want, `${name}: finding link ${i} selects its cell`);
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(outDir, `report-${name}.png`) });
  assert.deepEqual(problems, [], `${name}: no request leaves the page, no console error`);
  await page.close();
  const kinds = [...new Set(compare.changes.map((change) => change.change))].sort();
  return { rows: data.rows.length, changes: compare.changes.length, marked, diffs, kinds, findingLinks: linked.length };
}

// The sample device without and with a COTA package that moves a version
// and adds a feature.
async function checkSampleChange(browser) {
  const cota = fs.mkdtempSync(path.join(os.tmpdir(), 'veltocust-cota-'));
  try {
    fs.mkdirSync(path.join(cota, 'apn'));
    fs.writeFileSync(path.join(cota, 'apn/version.txt'), 'version 9\n');
    fs.mkdirSync(path.join(cota, 'xml'));
    fs.writeFileSync(path.join(cota, 'xml/new_feature.xml'), '<feature/>\n');
    return await checkChange(browser, 'change', ['--root', sampleDevice], ['--root', sampleDevice, '--map', `/data/cota=${cota}`]);
  } finally {
    fs.rmSync(cota, { recursive: true, force: true });
  }
}

// The hostile device against a copy whose copies that take effect change
// their bytes, move, appear and disappear: every name on the change page,
// in its cells, its diffs and its findings, stays text.
async function checkHostileChange(browser) {
  const before = fs.mkdtempSync(path.join(os.tmpdir(), 'veltocust-hostile-before-'));
  const after = fs.mkdtempSync(path.join(os.tmpdir(), 'veltocust-hostile-after-'));
  try {
    const { htmlDir, names } = makeHostileDevice(before);
    makeHostileDevice(after);
    const high = path.join(after, htmlDir.slice(1));
    for (const name of names) fs.writeFileSync(path.join(high, name), 'higher <b>not bold</b>\n');
    fs.rmSync(path.join(high, names[2]));  // moves to the lower copy
    fs.rmSync(path.join(high, names[7]));  // disappears with the lower copy
    fs.rmSync(path.join(after, 'vendor/etc', names[7]));
    fs.writeFileSync(path.join(high, 'xml/<img src=x onerror=window.__pwned=4>.xml'), 'new\n');  // appears
    const result = await checkChange(browser, 'change-hostile', ['--root', before], ['--root', after]);
    const page = await browser.newPage();
    await page.goto(pathToFileURL(path.join(outDir, 'report-change-hostile.html')).href, { waitUntil: 'load' });
    await page.waitForSelector('html[data-ready="1"]', { timeout: 5000 });
    // Every cell of a change clicked, so that each diff is drawn once.
    await page.evaluate(() => {
      const box = document.getElementById('filter-changed');
      box.checked = true;
      box.dispatchEvent(new Event('change'));
      for (const cell of document.querySelectorAll('#grid-rows .cell.mark')) cell.click();
    });
    const seen = await page.evaluate(() => ({
      pwned: window.__pwned,
      elements: document.querySelectorAll('img, b').length,
      scripts: document.scripts.length,
      text: document.body.textContent,
      diff: document.querySelector('#details pre.change-diff') !== null,
    }));
    assert.equal(seen.pwned, undefined, 'change page: no name ran as script');
    assert.equal(seen.elements, 0, 'change page: no name or byte of a file became an element');
    assert.equal(seen.scripts, 2, 'change page: its data block and its own script, nothing else');
    assert.ok(seen.diff, 'change page: a diff drawn');
    assert.ok(seen.text.includes(htmlDir), 'change page: the policy entry that holds HTML is shown as text');
    for (const want of ['xml/<script>window.__pwned=2<\\script>.xml', 'xml/<img src=x onerror=window.__pwned=4>.xml',
      'quotes/"\'`.xml', '"ctl/bell\\x07esc\\x1b[31m.xml"', '"fmt/rtl\\u202elmx.exe"']) {
      assert.ok(seen.text.includes(want), `change page: ${JSON.stringify(want)} shown as text`);
    }
    assert.deepEqual(result.kinds, ['appeared', 'changed', 'disappeared', 'moved'], 'change page: every kind of change');
    await page.close();
    return result;
  } finally {
    fs.rmSync(before, { recursive: true, force: true });
    fs.rmSync(after, { recursive: true, force: true });
  }
}

// The same pages in Firefox, where it is installed (Debian's firefox-esr;
// not by scripts/install-deps.sh, for its size): each draws its grid,
// shows a diff when an overridden cell is clicked, runs no name, and
// writes nothing to the console.
async function checkInFirefox(rowCounts) {
  const firefox = await puppeteer.launch({ browser: 'firefox', executablePath: FIREFOX, headless: true });
  try {
    for (const [name, rows] of Object.entries(rowCounts)) {
      const page = await firefox.newPage();
      const problems = [];
      page.on('console', (message) => {
        if (message.type() === 'error' || message.type() === 'warn') problems.push(`console ${message.type()}: ${message.text()}`);
      });
      page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
      await page.setViewport({ width: 1400, height: 900 });
      await page.goto(pathToFileURL(path.join(outDir, `report-${name}.html`)).href, { waitUntil: 'load' });
      await page.waitForSelector('html[data-ready="1"]', { timeout: 10000 });
      assert.equal(await page.$eval('#row-count', (count) => count.textContent), `${rows} of ${rows} paths`, `firefox ${name}: the rows`);
      const overridden = await page.$('#grid-rows .cell.k-overridden');
      if (overridden) {
        await overridden.click();
        assert.ok(await page.$('#details pre.diff, #details p.mono'), `firefox ${name}: a clicked cell shows its diff`);
      }
      assert.equal(await page.evaluate(() => window.__pwned), undefined, `firefox ${name}: no name ran`);
      assert.deepEqual(problems, [], `firefox ${name}: nothing on the console`);
      await page.close();
    }
  } finally {
    await firefox.close();
  }
}

fs.mkdirSync(outDir, { recursive: true });
const browser = await puppeteer.launch({
  executablePath: CHROMIUM,
  headless: true,
  // As root chromium refuses its own sandbox; the page is the tool's own.
  args: [...(process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--no-first-run'],
});
let failed = false;
const rowCounts = {};
try {
  for (const [name, run] of [
    ['device', () => checkSample(browser, 'device', sampleDevice)],
    ['broken-device', () => checkSample(browser, 'broken-device', brokenDevice)],
    ['hostile', () => checkHostile(browser)],
    ['change', () => checkSampleChange(browser)],
    ['change-hostile', () => checkHostileChange(browser)],
  ]) {
    try {
      const result = await run();
      if (result.changes !== undefined) {
        console.log(`ok ${name}: ${result.rows} rows, ${result.changes} changes, ${result.marked} cells marked, ${result.diffs} diffs, ${result.findingLinks} finding links`);
        continue;
      }
      rowCounts[name] = result.rows;
      console.log(`ok ${name}: ${result.rows} rows, ${result.diffs} diffs, ${result.findingLinks} finding links`);
    } catch (error) {
      failed = true;
      console.log(`FAIL ${name}: ${error.message}`);
    }
  }
} finally {
  await browser.close();
}
if (fs.existsSync(FIREFOX)) {
  try {
    await checkInFirefox(rowCounts);
    console.log(`ok firefox: ${Object.keys(rowCounts).join(', ')}`);
  } catch (error) {
    failed = true;
    console.log(`FAIL firefox: ${error.message}`);
  }
} else {
  console.log(`firefox: not checked, ${FIREFOX} is not installed`);
}
process.exit(failed ? 1 : 0);
