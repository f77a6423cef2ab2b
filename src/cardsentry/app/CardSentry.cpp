// CardSentry.exe: the tray program of the CIDC token family.
#include "CardSentry.h"

CardSentryApp theApp;

int main() { return theApp.Run(); }
