#pragma once

namespace widgets {

/// Makes every scroll area of the application show a control inside it that takes the keyboard
/// focus by Tab, Shift+Tab, a shortcut or the program, however the focus came there (from
/// outside the area too, which Qt's own scrolling misses). A control clicked into focus is not
/// scrolled: it stays under the pointer. Installed once per application; calling it again does
/// nothing.
void scrollFocusIntoView();

} // namespace widgets
