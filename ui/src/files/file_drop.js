// Files dragged from the desktop and let go over the window: the shell
// raises this with {paths, position: {x, y}} in page coordinates.
export const FILE_DROP_EVENT = 'window-file-drop';
