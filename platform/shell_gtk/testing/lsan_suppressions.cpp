// Linked into the programs and tests that run the toolkit under LeakSanitizer: fontconfig's
// caches and the process-wide state of JavaScriptCore and libdbus live until the process ends
// and are never freed by those libraries.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libdbus-1.so\n";
}
