// AddressSanitizer's defaults for every fuzz target; ASAN_OPTIONS still
// overrides them.
//
// quarantine_size_mb=16: a freed block waits in a quarantine of 16 MiB, not
// 256 MiB, before it is used again. A run takes and frees some hundred KiB,
// so a use after free is still caught many runs after the free; with 256 MiB
// every block came from memory not touched since the quarantine's last turn,
// and the page faults and first fills of that memory were a tenth of a
// configuration or sortf run.

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}
