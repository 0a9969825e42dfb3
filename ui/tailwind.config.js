import colors from 'tailwindcss/colors';

// One type scale, one spacing scale and one set of colours for the whole
// interface. The colours that follow the user's theme come from the CSS
// variables on the root element (index.css), which the shell rewrites from
// the settings; everything else is fixed.

// Type scale (px / line height). Body text is `text-base`, the body's own
// size (--base-font-size); dense lists and
// captions use `text-sm` / `text-xs`; headings `text-lg` and up.
const fontSize = {
  '2xs': ['11px', { lineHeight: '14px' }],
  xs: ['12px', { lineHeight: '16px' }],
  sm: ['13px', { lineHeight: '18px' }],
  base: ['var(--base-font-size)', { lineHeight: '22px' }],
  lg: ['17px', { lineHeight: '24px' }],
  xl: ['20px', { lineHeight: '26px' }],
  '2xl': ['24px', { lineHeight: '30px' }],
  '3xl': ['30px', { lineHeight: '36px' }],
};

// Spacing scale: a 4 px grid (the key times 4 px), with half steps only at
// the small end where icons and borders need them.
const spacing = {
  0: '0px',
  px: '1px',
  0.5: '2px',
  1: '4px',
  1.5: '6px',
  2: '8px',
  2.5: '10px',
  3: '12px',
  3.5: '14px',
  4: '16px',
  5: '20px',
  6: '24px',
  7: '28px',
  8: '32px',
  9: '36px',
  10: '40px',
  11: '44px',
  12: '48px',
  14: '56px',
  16: '64px',
  20: '80px',
  24: '96px',
  28: '112px',
  32: '128px',
  40: '160px',
  48: '192px',
  56: '224px',
  60: '240px',
  64: '256px',
  72: '288px',
  80: '320px',
  96: '384px',
};

/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{js,jsx}'],
  // The three stock animations stay in the sheet even before a view uses them.
  safelist: ['animate-ping', 'animate-pulse', 'animate-spin'],
  theme: {
    screens: {
      sm: '640px',
      md: '768px',
      lg: '1024px',
      xl: '1280px',
      '2xl': '1536px',
      // Windows near the minimum height (600 px): the profile screen's
      // column tightens so it fits without scrolling.
      short: { raw: '(max-height: 720px)' },
    },
    fontSize,
    spacing,
    fontFamily: {
      sans: ['Inter', 'system-ui', '-apple-system', 'sans-serif'],
      mono: ['"JetBrains Mono"', '"DejaVu Sans Mono"', 'ui-monospace', 'monospace'],
    },
    borderRadius: {
      none: '0px',
      sm: '4px',
      DEFAULT: '6px',
      md: '6px',
      lg: '8px',
      xl: '12px',
      '2xl': '16px',
      full: '9999px',
    },
    colors: {
      transparent: 'transparent',
      current: 'currentColor',
      inherit: 'inherit',
      black: colors.black,
      white: colors.white,
      zinc: colors.zinc,
      slate: colors.slate,
      red: colors.red,
      rose: colors.rose,
      orange: colors.orange,
      amber: colors.amber,
      emerald: colors.emerald,
      sky: colors.sky,
      indigo: colors.indigo,
      violet: colors.violet,
      fuchsia: colors.fuchsia,
      // The accent follows the user's settings through --primary ("R G B").
      primary: 'rgb(var(--primary) / <alpha-value>)',
      background: 'var(--background)',
      // Surfaces are mixed from the theme's background, so a custom
      // background keeps panels, fields and borders in step with it.
      surface: 'var(--surface)',
      raised: 'var(--raised)',
      overlay: 'var(--overlay)',
      line: 'var(--line)',
      'line-strong': 'var(--line-strong)',
      fg: 'var(--fg)',
      muted: 'var(--fg-muted)',
      faint: 'var(--fg-faint)',
      // Fixed meaning colours: status dots, errors, warnings, success.
      ok: colors.emerald[500],
      warn: colors.amber[400],
      danger: colors.red[500],
      info: colors.sky[400],
    },
    extend: {
      ringColor: { DEFAULT: 'rgb(var(--primary) / 0.7)' },
      boxShadow: {
        card: '0 8px 30px rgb(0 0 0 / 0.45)',
        drawer: '-12px 0 40px rgb(0 0 0 / 0.5)',
      },
      zIndex: { drawer: '900', dialog: '1000', menu: '1100' },
    },
  },
  plugins: [],
};
