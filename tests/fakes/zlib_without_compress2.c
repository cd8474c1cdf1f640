/* The system zlib seen through a library that exports compress, uncompress and crc32 only. */
#include <dlfcn.h>
#include <stddef.h>

/* The handle is kept across calls, and a failed open is retried on the next one. The lookup goes
   through the handle so that it reaches zlib's function and not the wrapper of the same name. */
static void* Real(const char* name) {
  static void* zlib = NULL;
  if (zlib == NULL) zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  return zlib == NULL ? NULL : dlsym(zlib, name);
}

typedef int (*CompressFn)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);
typedef unsigned long (*CrcFn)(unsigned long, const unsigned char*, unsigned int);

/* A failed lookup gives -2, distinct from zlib's success code 0. */
int compress(unsigned char* dest, unsigned long* destLen, const unsigned char* source, unsigned long sourceLen) {
  CompressFn real = (CompressFn)Real("compress");
  return real == NULL ? -2 : real(dest, destLen, source, sourceLen);
}

/* Shares `CompressFn`, since both directions take the same arguments. */
int uncompress(unsigned char* dest, unsigned long* destLen, const unsigned char* source, unsigned long sourceLen) {
  CompressFn real = (CompressFn)Real("uncompress");
  return real == NULL ? -2 : real(dest, destLen, source, sourceLen);
}

/* Returns 0 when the lookup fails, as the return type leaves no room for an error code. */
unsigned long crc32(unsigned long crc, const unsigned char* buf, unsigned int len) {
  CrcFn real = (CrcFn)Real("crc32");
  return real == NULL ? 0 : real(crc, buf, len);
}
