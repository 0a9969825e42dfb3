import colors from 'tailwindcss/colors';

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
    },
    extend: {},
  },
  plugins: [],
};
