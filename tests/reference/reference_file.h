/*
 * The reference file that the Linux build writes for the tests of the other
 * builds (the Windows DLLs under Wine), which must reproduce it byte for
 * byte. It lies beside the model file "nondigit.lib" that it was made with.
 *
 *   8 bytes   ZURARU_REFERENCE_MAGIC
 *   4 bytes   number of cases, little-endian
 *   per case  ZURARU_REFERENCE_CASE_BYTES:
 *     2048    the bitmap
 *       15    the record written by ZurIziZeduvRecog
 *        1    the value it returned
 *      480    the 120 features, little-endian floats
 *      132    the 33 class distances in class order, little-endian floats
 */
#ifndef ZURARU_TESTS_REFERENCE_FILE_H
#define ZURARU_TESTS_REFERENCE_FILE_H

#define ZURARU_REFERENCE_FILE_NAME "reference.bin"
#define ZURARU_REFERENCE_MAGIC "ZURREF1\n"
#define ZURARU_REFERENCE_MAGIC_BYTES 8
#define ZURARU_REFERENCE_HEADER_BYTES 12
#define ZURARU_REFERENCE_FEATURES 120
#define ZURARU_REFERENCE_CLASSES 33
#define ZURARU_REFERENCE_BITMAP_OFFSET 0
#define ZURARU_REFERENCE_RECORD_OFFSET 2048
#define ZURARU_REFERENCE_STATUS_OFFSET (2048 + 15)
#define ZURARU_REFERENCE_FEATURES_OFFSET (2048 + 16)
#define ZURARU_REFERENCE_DISTANCES_OFFSET (ZURARU_REFERENCE_FEATURES_OFFSET + 4 * ZURARU_REFERENCE_FEATURES)
#define ZURARU_REFERENCE_CASE_BYTES (ZURARU_REFERENCE_DISTANCES_OFFSET + 4 * ZURARU_REFERENCE_CLASSES)

#endif /* ZURARU_TESTS_REFERENCE_FILE_H */
