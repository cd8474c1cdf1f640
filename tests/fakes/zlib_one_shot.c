/* The system zlib seen through a library without its stream compressor (no deflate): it exports
   compress, uncompress, crc32 and, unless ONE_SHOT_NO_COMPRESS2, compress2. */
#include <dlfcn.h>
#include <stddef.h>

/* Opens the system library on first use and keeps the handle; a failed open leaves NULL, so the
   next call tries again. Looking the name up through that handle finds zlib's own function rather
   than the export of the same name here, which would call itself. */
static void* Real(const char* name) {
  static void* zlib = NULL;
  if (zlib == NULL) zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  return zlib == NULL ? NULL : dlsym(zlib, name);
}

/* Also used for `uncompress`, which has the same signature. */
typedef int (*CompressFn)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);
typedef int (*Compress2Fn)(unsigned char*, unsigned long*, const unsigned char*, unsigned long, int);
typedef unsigned long (*CrcFn)(unsigned long, const unsigned char*, unsigned int);

/* When the real function cannot be found the result is -2, which a caller sees as failure because
   zlib's success code is 0. */
int compress(unsigned char* dest, unsigned long* destLen, const unsigned char* source, unsigned long sourceLen) {
  CompressFn real = (CompressFn)Real("compress");
  return real == NULL ? -2 : real(dest, destLen, source, sourceLen);
}

#ifndef ONE_SHOT_NO_COMPRESS2
int compress2(unsigned char* dest, unsigned long* destLen, const unsigned char* source, unsigned long sourceLen,
              int level) {
  Compress2Fn real = (Compress2Fn)Real("compress2");
  return real == NULL ? -2 : real(dest, destLen, source, sourceLen, level);
}
#endif

int uncompress(unsigned char* dest, unsigned long* destLen, const unsigned char* source, unsigned long sourceLen) {
  CompressFn real = (CompressFn)Real("uncompress");
  return real == NULL ? -2 : real(dest, destLen, source, sourceLen);
}

/* A checksum has no error value, so a failed lookup yields plain 0. */
unsigned long crc32(unsigned long crc, const unsigned char* buf, unsigned int len) {
  CrcFn real = (CrcFn)Real("crc32");
  return real == NULL ? 0 : real(crc, buf, len);
}
