// ESLint's rules for the report page's script (tools/report/page.js): the
// recommended set, for a classic script in a browser (the page holds it
// inline, so it is no module and sees the browser's globals), and the
// page's own rule that no text becomes markup or code.
import js from '@eslint/js';
import globals from 'globals';

// Each would read a text of the image as markup: the page sets textContent.
const markupSinks = ['innerHTML', 'outerHTML', 'insertAdjacentHTML', 'srcdoc'].map((property) => ({
  property,
  message: 'a text of the image would become markup: set textContent',
}));

export default [
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser },
    },
    rules: {
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-restricted-properties': ['error', ...markupSinks,
        { object: 'document', property: 'write', message: 'the page draws itself with DOM nodes' },
        { object: 'document', property: 'writeln', message: 'the page draws itself with DOM nodes' }],
    },
  },
];
