// Whether a program of the suite starts with its window shown: Warden and the
// upgraders start it in the tray with "NOTIFYTRAY" as the only argument.
#pragma once

// False when the one argument is "NOTIFYTRAY" (any case, leading blanks
// allowed); true otherwise, also when the command line cannot be read.
bool IsStartVisible();
