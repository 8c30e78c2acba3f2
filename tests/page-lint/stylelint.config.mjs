// Stylelint's rules for the report page's style (tools/report/page.css):
// the standard set, less its two rules of layout.
export default {
  extends: ['stylelint-config-standard'],
  rules: {
    // The style is a table: a rule a line (a long one wraps), no blank
    // lines between rules, so each selector's whole style reads at a glance
    // and the page every report inlines stays small.
    'declaration-block-single-line-max-declarations': null,
    'rule-empty-line-before': null,
  },
};
