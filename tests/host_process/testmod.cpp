// A module library for the loader tests.
extern "C" __attribute__((visibility("default"))) int KovaTestAnswer() { return 42; }
