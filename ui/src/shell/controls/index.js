// The shared controls every view builds its forms, dialogs and panels from.
export { Button } from './Button.jsx';
export { IconButton } from './IconButton.jsx';
export { Field } from './Field.jsx';
export { TextField, TextArea } from './TextField.jsx';
export { PasswordField } from './PasswordField.jsx';
export { Select } from './Select.jsx';
export { Checkbox, Switch } from './Checkbox.jsx';
export { Dialog } from './Dialog.jsx';
export { Drawer } from './Drawer.jsx';
export { StatusDot } from './StatusDot.jsx';
export { Badge } from './Badge.jsx';
export { Toggle } from './Toggle.jsx';
export { Popover, usePopoverDismiss } from './Popover.jsx';
export { CopyButton, CopyText, useCopied, writeClipboard } from './CopyButton.jsx';
export { EmptyState, LoadingState, InlineError } from './States.jsx';
export { statusDotClass, statusLabel, STATUS_LABELS } from './status.js';
export { FIELD_CLASS, focusRing } from './field_frame.js';
export { Layer, concealUnless } from './Layer.jsx';
