// A library whose import no loaded library provides: a vendor's library built
// against a newer version of a library it needs.
extern "C" int kova_test_not_provided_anywhere();

extern "C" __attribute__((visibility("default"))) int KovaTestUnresolved() { return kova_test_not_provided_anywhere(); }
