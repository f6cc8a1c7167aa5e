// Test module that cannot be loaded with immediate binding: it needs a
// function that no library provides.
extern "C" int qx_modbroken_missing_function();

extern "C" __attribute__((visibility("default"))) int qx_modbroken_value() { return qx_modbroken_missing_function(); }
