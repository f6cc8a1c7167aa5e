#pragma once
// An X server of the test process's own, for the cases that must see what
// the X11 platform does and the offscreen one hides (its keyboard scheme's
// bindings, say): Xvfb, on a display number that it picks itself among the
// free ones (-displayfd), so that tests running side by side never share a
// display, and never the DISPLAY of the environment. It ends with the test
// process (also when the process dies).

namespace qxtest {

// Starts the server (once per process) and makes guiApp() run the
// application on the X11 platform ("xcb") there. Call before the first
// guiApp(). False, with a test failure that says why, when no server
// started or the application runs already.
bool useOwnXServer();

}  // namespace qxtest
