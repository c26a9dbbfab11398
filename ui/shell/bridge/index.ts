export { Channel, OrderedDelivery, payloadBytes } from "./channel";
export type { MessageHandler } from "./channel";
export { emit, emitTo, listen, once, whileWanted } from "./events";
export type { EventHandler, HostEvent, Unlisten } from "./events";
export { invoke, isInHost, NOT_IN_HOST, windowLabel } from "./host";
export type { HostObject } from "./host";
export { DEEP_LINK_EVENT, launchLinks, onDeepLink, openSitePage, openUrl, UNSAFE_URL } from "./links";
export { checkForUpdate, restart, Update } from "./updater";
export type { DownloadEvent } from "./updater";
export { AppWindow, currentMonitor, currentWindow, monitorFromPoint, windowByLabel } from "./windows";
export type { Monitor, PhysicalPosition, PhysicalSize } from "./windows";

/** The drag-region marker: pressing and moving on an element carrying it drags the window. */
export const DRAG_REGION_ATTRIBUTE = "data-mirevo-drag-region";
