// libcurl's calls that cfitsio's network drivers (https://, ftps://) make,
// for a static cfitsio linked without libcurl (tools/CMakeLists.txt says
// why). Each fails: curl_global_init and curl_easy_perform with
// CURLE_FAILED_INIT (2), curl_easy_init with no handle, so that cfitsio
// reports a URL it is given as a file it can't open. The export tool never
// gives it one: it writes and reads FITS in memory and by file name.
// The types are libcurl's as the C ABI passes them (CURLcode and CURLoption
// are enums, an int; a CURL handle is a pointer).

namespace {
constexpr int kFailedInit = 2;  // CURLE_FAILED_INIT
}  // namespace

extern "C" {
int curl_global_init(long) { return kFailedInit; }
void curl_global_cleanup(void) {}
void* curl_easy_init(void) { return nullptr; }
int curl_easy_setopt(void*, int, ...) { return kFailedInit; }
int curl_easy_perform(void*) { return kFailedInit; }
void curl_easy_cleanup(void*) {}
}
