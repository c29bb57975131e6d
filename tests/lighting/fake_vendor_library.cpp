// A stand-in vendor SDK, built as "nvapi64.dll" for the loader's tests.
extern "C" {
__attribute__((visibility("default"))) void* nvapi_QueryInterface(unsigned int) { return nullptr; }
__attribute__((visibility("default"))) int qm_fake_answer() { return 42; }
}
