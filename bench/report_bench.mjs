// The report of a 50,000-file view: how large the page is, how long the tool
// takes to make it, how soon it is interactive in headless chromium, and how
// long a filter takes to answer. Two images, made below WORK_FOLDER:
//   wide:   40,000 paths in one layer, 10,000 of them overridden in a second
//           (a small diff each): 50,000 files, 40,000 rows;
//   layers: the images of the delta and lint benchmarks, 5,000 paths in each
//           of ten layers: 50,000 files, 5,000 rows, 45,000 diffs;
//   same:   wide's paths, each overriding copy the same bytes as the copy it
//           hides: 40,000 rows, 10,000 lint findings (identical-override),
//           listed below the grid, as a device's page lists its findings.
//
//   node report_bench.mjs TOOL WORK_FOLDER [SCALE]
//
// SCALE (1 unless given) multiplies every count: 10 makes views of 500,000
// files (wide: 400,000 rows, 100,000 diffs; layers: 50,000 rows, 450,000
// diffs; same: 400,000 rows, 100,000 findings). VELTOCUST_BENCH_LOADS sets the loads of each page (5 unless set).
//
// Time to interactive is from the start of the navigation (the page read
// from disk) to the moment the page's script has drawn the grid and marked
// the page ready; a filter's time is from setting the control to the end of
// the layout of the rows it lets through, and to the next frame painted.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(new URL('../tests/browser/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const LOADS = Number(process.env.VELTOCUST_BENCH_LOADS || 5);
const FILTER_RUNS = 7;

const [tool, work, scaleText] = process.argv.slice(2);
const SCALE = Number(scaleText || 1);
if (!work) {
  console.error('usage: node report_bench.mjs TOOL WORK_FOLDER');
  process.exit(2);
}

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

function makeWide(root) {
  for (let f = 0; f < 40000 * SCALE; ++f) {
    const rel = `etc/d${Math.floor(f / 100)}/f${f}.xml`;
    write(path.join(root, 'layer0', rel), `<layer file="${f}">\n  <item a="1"/>\n  <item b="2"/>\n</layer>\n`);
    if (f % 4 === 0) write(path.join(root, 'layer1', rel), `<layer file="${f}">\n  <item a="1"/>\n  <item b="3"/>\n</layer>\n`);
  }
  write(path.join(root, 'data/cota/cota_cfg/cust_policy_dirs.cfg'), '/layer0:/layer1');
}

function makeSame(root) {
  for (let f = 0; f < 40000 * SCALE; ++f) {
    const rel = `etc/d${Math.floor(f / 100)}/f${f}.xml`;
    const text = `<layer file="${f}">\n  <item a="1"/>\n</layer>\n`;
    write(path.join(root, 'layer0', rel), text);
    if (f % 4 === 0) write(path.join(root, 'layer1', rel), text);
  }
  write(path.join(root, 'data/cota/cota_cfg/cust_policy_dirs.cfg'), '/layer0:/layer1');
}

// As bench/layer_image.h makes them.
function makeLayers(root) {
  const dirs = [];
  for (let layer = 0; layer < 10; ++layer) {
    dirs.push(`/layer${layer}`);
    for (let f = 0; f < 5000 * SCALE; ++f) {
      write(path.join(root, `layer${layer}`, `etc/d${Math.floor(f / 100)}/f${f}.xml`), `<layer n="${layer}" file="${f}"/>\n`);
    }
  }
  write(path.join(root, 'data/cota/cota_cfg/cust_policy_dirs.cfg'), dirs.join(':'));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measurePage(browser, file) {
  const loads = [];
  const filters = {};
  for (let load = 0; load < LOADS; ++load) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 900 });
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
    await page.waitForSelector('html[data-ready="1"]', { timeout: 30000 });
    // The mark the page's script sets when it is ready, in ms since navigation began.
    loads.push(await page.evaluate(() => performance.getEntriesByName('veltocust-ready')[0].startTime));
    if (load === 0) {
      const cases = {
        'substring "d12"': { text: 'd12' },
        'glob "*/f1?9.xml"': { text: '*/f1?9.xml' },
        'more than one layer': { multi: true },
        'one layer alone': { layer: '1' },
      };
      for (const [name, filter] of Object.entries(cases)) {
        const times = await page.evaluate(async (filter, runs) => {
          const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
          // Each control alone, as a person changes one: one event, one answer.
          const set = (f) => {
            const search = document.getElementById('filter-search');
            const multi = document.getElementById('filter-multi');
            const layer = document.getElementById('filter-layer');
            if ((f.text || '') !== search.value) {
              search.value = f.text || '';
              search.dispatchEvent(new Event('input'));
            }
            if (!!f.multi !== multi.checked) {
              multi.checked = !!f.multi;
              multi.dispatchEvent(new Event('change'));
            }
            if ((f.layer || '') !== layer.value) {
              layer.value = f.layer || '';
              layer.dispatchEvent(new Event('change'));
            }
            // The layout of what it drew.
            return document.querySelector('#grid-rows .spacer').getBoundingClientRect().height;
          };
          const answered = [];
          const painted = [];
          for (let run = 0; run < runs; ++run) {
            set({});
            await frame();
            const start = performance.now();
            set(filter);
            answered.push(performance.now() - start);
            await frame();
            painted.push(performance.now() - start);
          }
          return { answered, painted, rows: document.getElementById('row-count').textContent };
        }, filter, FILTER_RUNS);
        filters[name] = { answered: median(times.answered), painted: median(times.painted), rows: times.rows };
      }
    }
    await page.close();
  }
  return { interactive: median(loads), filters };
}

fs.mkdirSync(work, { recursive: true });
const browser = await puppeteer.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: [...(process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--no-first-run'],
});
try {
  for (const [name, make] of [['wide', makeWide], ['layers', makeLayers], ['same', makeSame]]) {
    const root = path.join(work, `report-image-${name}`);
    fs.rmSync(root, { recursive: true, force: true });
    make(root);
    const file = path.join(work, `report-${name}.html`);
    const start = process.hrtime.bigint();
    execFileSync(tool, ['--root', root, 'report', '-o', file]);
    const made = Number(process.hrtime.bigint() - start) / 1e9;
    const data = JSON.parse(execFileSync(tool, ['--root', root, 'report', '--json'], { maxBuffer: 2 ** 31 - 1 }));
    const size = fs.statSync(file).size;
    const page = await measurePage(browser, file);
    console.log(`${name}: ${(50000 * SCALE).toLocaleString('en')} files, ${data.counts.paths} rows, ${data.diffs.length} diffs, ` +
      `${data.lint.findings.length} findings`);
    console.log(`  page: ${(size / 1e6).toFixed(2)} MB, made in ${made.toFixed(2)} s`);
    console.log(`  interactive after ${Math.round(page.interactive)} ms (median of ${LOADS} loads)`);
    for (const [filter, times] of Object.entries(page.filters)) {
      console.log(`  filter ${filter}: answered in ${times.answered.toFixed(1)} ms, painted in ${times.painted.toFixed(1)} ms` +
        ` (${times.rows}; medians of ${FILTER_RUNS})`);
    }
    fs.rmSync(root, { recursive: true, force: true });
    fs.rmSync(file, { force: true });
  }
} finally {
  await browser.close();
}
