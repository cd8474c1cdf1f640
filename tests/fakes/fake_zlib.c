/* A stand-in zlib with one export missing, or whose compression always fails, for the tests of
   the library probe and of the encoder's failure paths. */
#include <stddef.h>

#ifdef FAKE_ZLIB_COMPRESS_FAILS
#define COMPRESS_RESULT (-5) /* Z_BUF_ERROR */
#else
#define COMPRESS_RESULT 0
#endif

int compress(unsigned char* dest, unsigned long* destLen, const unsigned char* source, unsigned long sourceLen) {
  (void)dest; (void)destLen; (void)source; (void)sourceLen;
  return COMPRESS_RESULT;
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
  return COMPRESS_RESULT;
}
#endif

#ifndef FAKE_ZLIB_NO_CRC32
unsigned long crc32(unsigned long crc, const unsigned char* buf, unsigned int len) {
  (void)buf; (void)len;
  return crc;
}
#endif
