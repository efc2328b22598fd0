// Where the market stage goes: beside the agent chat when there is room, else over the window.
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const MIN_CHAT_WIDTH = 200;
export const MIN_STAGE_WIDTH = 360;
export const MIN_HEIGHT = 240;

/** The place beside the chat, or null when there is none. */
export function sidePlace(chat: { left: number; top: number; right: number; width: number; height: number } | null, windowWidth: number): Box | null {
  if (!chat) return null;
  const room = windowWidth - chat.right;
  if (chat.width < MIN_CHAT_WIDTH || room < MIN_STAGE_WIDTH || chat.height < MIN_HEIGHT) return null;
  return { left: chat.right, top: chat.top, width: room, height: chat.height };
}
