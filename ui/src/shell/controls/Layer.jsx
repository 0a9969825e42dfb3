// Parts of the page that stay mounted while hidden (the views of the shell,
// the open sessions, their terminals, tool panels that keep what they
// loaded). While hidden nothing inside is painted, takes the pointer or the
// keyboard focus, whatever its own rules say: a widget that marks one of its
// pieces "visible" must not show through, so what lies under a hidden layer
// is what the user sees and clicks.
export function concealUnless(shown) {
  return shown ? {} : { inert: true, 'data-concealed': '' };
}

export function Layer({ shown, children, ...rest }) {
  return (
    <div {...rest} {...concealUnless(shown)}>
      {children}
    </div>
  );
}
