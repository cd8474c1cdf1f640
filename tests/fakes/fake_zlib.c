/* A stand-in zlib with one export missing, for the library probe's tests. */
#include <stddef.h>

unsigned long compress(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                       unsigned long sourceLen) {
  (void)dest; (void)destLen; (void)source; (void)sourceLen;
  return 0;
}

unsigned long uncompress(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                         unsigned long sourceLen) {
  (void)dest; (void)destLen; (void)source; (void)sourceLen;
  return 0;
}

#ifndef FAKE_ZLIB_NO_COMPRESS2
int compress2(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
              unsigned long sourceLen, int level) {
  (void)dest; (void)destLen; (void)source; (void)sourceLen; (void)level;
  return 0;
}
#endif

#ifndef FAKE_ZLIB_NO_CRC32
unsigned long crc32(unsigned long crc, const unsigned char* buf, unsigned int len) {
  (void)buf; (void)len;
  return crc;
}
#endif
