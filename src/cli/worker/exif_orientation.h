// --orient: a JPEG turned as its EXIF orientation says, its width, height and
// resolutions swapped where it turns by a quarter.
#ifndef DORVIK_CLI_WORKER_EXIF_ORIENTATION_H_
#define DORVIK_CLI_WORKER_EXIF_ORIENTATION_H_

#include <FreeImage.h>

// The EXIF orientation that FreeImage read with page (1 to 8, as the tag
// defines them: 2 mirrored, 3 upside down, 6 to be turned a quarter
// clockwise, ...); 1 for none, or for a value outside 1 to 8.
unsigned ExifOrientation(FIBITMAP* page);

// Takes page, which format was decoded from, and returns it as it is to be
// shown: page itself for any format but FIF_JPEG and for orientation 1,
// otherwise a new bitmap (page is released) with the pixels turned or
// mirrored and, for orientations 5 to 8, width and height and the two
// resolutions swapped. The new bitmap carries no metadata, so it is never
// turned twice. Null when memory runs out; page is released then too. Pixels
// narrower than a byte, which no JPEG decodes to, are left as they are.
FIBITMAP* OrientAsExifSays(FREE_IMAGE_FORMAT format, FIBITMAP* page);

#endif  // DORVIK_CLI_WORKER_EXIF_ORIENTATION_H_
