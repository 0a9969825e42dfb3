// The one button of the interface. Variants: primary (the accent), secondary
// (a raised surface), ghost (text only) and destructive (red).
import { forwardRef } from 'react';
import { Loader2 } from 'lucide-react';

const VARIANTS = {
  primary: 'bg-primary text-white hover:bg-primary/85 disabled:bg-primary/40',
  secondary: 'bg-raised text-fg border border-line hover:border-line-strong hover:bg-white/10',
  ghost: 'text-muted hover:bg-white/5 hover:text-fg',
  destructive: 'bg-red-600 text-white hover:bg-red-500 disabled:bg-red-600/40',
  'destructive-ghost': 'text-red-300 hover:bg-red-500/10 hover:text-red-200',
};

const SIZES = {
  sm: 'h-7 gap-1.5 px-2.5 text-xs',
  md: 'h-9 gap-2 px-3.5 text-sm',
  lg: 'h-10 gap-2 px-4 text-base',
  icon: 'h-8 w-8 justify-center',
  'icon-sm': 'h-7 w-7 justify-center',
};

export const Button = forwardRef(function Button(
  { variant = 'secondary', size = 'md', icon: Icon, busy = false, className = '', type = 'button', children, disabled, ...rest },
  ref,
) {
  const iconSize = size === 'sm' || size === 'icon-sm' ? 14 : 16;
  return (
    <button
      ref={ref}
      type={type}
      disabled={disabled || busy}
      className={`no-drag inline-flex shrink-0 select-none items-center justify-center whitespace-nowrap rounded-lg font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-60 ${VARIANTS[variant] ?? VARIANTS.secondary} ${SIZES[size] ?? SIZES.md} ${className}`}
      {...rest}
    >
      {busy ? <Loader2 size={iconSize} className="animate-spin" aria-hidden="true" /> : Icon ? <Icon size={iconSize} aria-hidden="true" /> : null}
      {children}
    </button>
  );
});
