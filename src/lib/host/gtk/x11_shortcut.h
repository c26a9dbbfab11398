#pragma once

// A system-wide keyboard shortcut on X11: a passive key grab on the root window. Under Wayland
// there is no such grab, and registration fails with a message that says so.
//
// Threading: UI thread only; the handler runs on the UI thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace mirevo::host {

struct KeyCombination {
  unsigned modifiers = 0;  // X11 modifier mask (ControlMask, ShiftMask, Mod1Mask, Mod4Mask)
  unsigned long keysym = 0;
};

// Parses "CommandOrControl+KeyL"-style texts: modifiers CommandOrControl/CmdOrCtrl/Control/Ctrl,
// Shift, Alt/Option, Super/Meta; keys KeyA–KeyZ, Digit0–Digit9, F1–F24, Space, Enter, Escape,
// Tab, or a single letter or digit. A failure is a Spanish text.
std::variant<KeyCombination, std::string> parseShortcut(std::string_view text);

class GlobalShortcut {
 public:
  // Calls `onPress` on each press of the combination (not on release, not on key repeat).
  // Returns the shortcut, or the reason it could not be registered.
  static std::variant<std::unique_ptr<GlobalShortcut>, std::string> registerShortcut(
      std::string_view text, std::function<void()> onPress);
  ~GlobalShortcut();
  GlobalShortcut(const GlobalShortcut&) = delete;
  GlobalShortcut& operator=(const GlobalShortcut&) = delete;

  // Internal: the X event filter.
  void onKey(bool press);
  bool matches(unsigned keycode, unsigned state, bool keyOnly = false) const;

 private:
  GlobalShortcut() = default;
  std::function<void()> onPress_;
  unsigned keycode_ = 0;
  unsigned modifiers_ = 0;
  bool held_ = false;
};

}  // namespace mirevo::host
