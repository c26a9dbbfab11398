export { AVATAR_PALETTE, distinctColors, hashColor, hashIndex, initials, tileBackground } from "./colors";
export {
  Avatar,
  AvatarStack,
  Badge,
  Button,
  Card,
  Checkbox,
  Chip,
  EmptyState,
  ErrorLine,
  IconButton,
  KeyCaps,
  MemoryNode,
  SpaceTile,
  Tabs,
} from "./controls";
export type {
  AvatarSize,
  BadgeVariant,
  ButtonProps,
  ButtonVariant,
  CardProps,
  ChipProps,
  ControlSize,
  IconButtonProps,
  TabItem,
} from "./controls";
export { ConfirmDialog, FormDialog } from "./dialogs";
export type { ConfirmDialogProps, FormDialogProps } from "./dialogs";
export { GLYPHS, Icon } from "./icons";
export type { GlyphName, LucideIcon } from "./icons";
export { Select, SELECT_HOST_ATTRIBUTE } from "./Select";
export type { SelectOption, SelectProps } from "./Select";
export { isTypeAheadKey, placeMenu, TypeAhead } from "./selectLogic";
export type { AnchorRect, MenuPlacement } from "./selectLogic";
