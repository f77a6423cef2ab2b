// A module of a test package: only its file version matters.
extern "C" int kova_test_tool() { return 1; }
