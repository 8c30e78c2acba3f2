// The report page's style, inline in the page as it stands here: the
// bytes between the delimiters are those the page's Content Security
// Policy names by their SHA-256.
namespace vctool {

// Gives the array external linkage, which a const at namespace scope would otherwise lack, so that
// other source files can use it. As with the script, the bytes are taken as they stand: even a
// reworded CSS comment or a changed indent gives another hash, so the policy's value has to follow
// each edit. The first byte is the slash right after the opening delimiter, and the last is the
// line break before the closing one.
extern const char kReportStyle[];
// Several rules are tied to the script. --row must equal its ROW of 22, since rows are placed by
// it: position 3 sits at 66 px. Rows are absolute inside the relative .spacer, and .scroller needs
// its set height for the script to tell which rows are in view. Heading columns and cells share
// --cell, which keeps them aligned. Class names are built from the data, "k-" plus a kind's name
// and "sev-" plus a severity, so a new kind needs a rule here. .cell.selected stands after
// .cell:focus so that its thicker outline wins when both apply.
const char kReportStyle[] = R"veltocust_page(/* veltocust report. The kinds' colours are the Okabe-Ito palette, told apart
   by readers with any common colour vision; the letters always stay. */
:root {
  --row: 22px;
  --cell: 22px;
  --ink: #111;
  --muted: #555;
  --line: #ccc;
  --effective: #009e73;
  --overridden: #e69f00;
  --identical: #56b4e9;
  --shadowed: #cc79a7;
  --dangling: #d55e00;
  --too-long: #f0e442;
}
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.4 system-ui, sans-serif; color: var(--ink); background: #fff; }
header, section { padding: 8px 16px; }
header { border-bottom: 1px solid var(--line); }
h1 { font-size: 20px; margin: 4px 0; }
h2 { font-size: 17px; margin: 12px 0 6px; }
h3 { font-size: 15px; margin: 10px 0 4px; }
nav a { margin-right: 12px; }
code, pre, .path, .mono { font-family: ui-monospace, monospace; font-size: 13px; }
table { border-collapse: collapse; margin: 4px 0 8px; }
th, td { border: 1px solid var(--line); padding: 2px 6px; text-align: left; vertical-align: top; }
.muted { color: var(--muted); }
.counts span { margin-right: 14px; }
.legend { display: flex; flex-wrap: wrap; gap: 10px; margin: 6px 0; }
.legend span { display: inline-flex; align-items: center; gap: 4px; }
.filters { display: flex; flex-wrap: wrap; gap: 14px; align-items: center; margin: 6px 0; }
.filters input[type=search] { width: 22em; }
.layout { display: flex; gap: 12px; align-items: flex-start; }
.gridbox { flex: 1 1 auto; min-width: 0; border: 1px solid var(--line); }
.gridhead { display: flex; border-bottom: 1px solid var(--line); background: #f4f4f4; overflow: hidden; }
.gridhead { align-items: flex-end; }
.gridhead .col { width: var(--cell); flex: none; text-align: center; display: flex; flex-direction: column;
  align-items: center; }
.gridhead .col .num { font-weight: 600; }
.gridhead .col .dir { writing-mode: vertical-rl; transform: rotate(180deg); max-height: 160px; overflow: hidden;
  text-overflow: ellipsis; white-space: nowrap; font-family: ui-monospace, monospace; font-size: 11px;
  color: var(--muted); }
.gridhead .pathhead { padding-left: 8px; font-weight: 600; }
.scroller { height: 60vh; overflow-y: auto; position: relative; }
.spacer { position: relative; }
.row { position: absolute; left: 0; right: 0; height: var(--row); display: flex; align-items: center;
  white-space: nowrap; }
.row:hover { background: #f7f7f7; }
.cell { width: var(--cell); height: var(--row); flex: none; text-align: center; line-height: var(--row);
  font-family: ui-monospace, monospace; font-weight: 700; cursor: pointer; border-right: 1px solid #fff; }
.cell:focus { outline: 2px solid #000; outline-offset: -2px; }
.cell.selected { outline: 3px solid #000; outline-offset: -3px; }
.row .path { padding-left: 8px; overflow: hidden; text-overflow: ellipsis; }
.k-effective { background: var(--effective); color: #000; }
.k-overridden { background: var(--overridden); color: #000; }
.k-identical { background: var(--identical); color: #000; }
.k-shadowed { background: var(--shadowed); color: #000; }
.k-dangling { background: var(--dangling); color: #000; }
.k-too-long { background: var(--too-long); color: #000; }
.k-absent { background: transparent; color: #666; font-weight: 400; }
.legend .cell { display: inline-block; cursor: default; }
.details { flex: 0 0 32%; max-width: 32%; border: 1px solid var(--line); padding: 6px 10px; min-height: 8em;
  overflow-x: auto; }
.details dl { display: grid; grid-template-columns: max-content 1fr; gap: 2px 10px; margin: 4px 0; }
.details dt { color: var(--muted); }
.details dd { margin: 0; word-break: break-all; }
pre.diff { background: #f8f8f8; padding: 6px; overflow-x: auto; margin: 4px 0; }
pre.diff span { display: block; }
.d-add { background: #ddf4ff; }
.d-del { background: #ffebe9; }
.d-hunk { color: #0550ae; }
.d-file { font-weight: 700; }
.sev-error { color: #b00; font-weight: 700; }
.sev-warning { color: #8a5a00; font-weight: 700; }
.sev-note { color: #0550ae; font-weight: 700; }
ul.findings { list-style: none; padding: 0; margin: 0; }
ul.findings li { margin: 3px 0; }
.check { color: var(--muted); }
.download { border-top: 1px solid var(--line); padding-top: 4px; }
)veltocust_page";

}  // namespace vctool
