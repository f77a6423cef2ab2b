// The SKF library file itself: all of its code comes from skf_core.
