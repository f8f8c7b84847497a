// RunJob: load, convert, gate, binarise, encode, in that order, with every
// bitmap held so that each path releases it (the output before the source).
#include "cli/run_job.h"

#include <FreeImage.h>

#include <cstdint>
#include <memory>

#include "cli/argument_conversion.h"
#include "cli/console.h"
#include "cli/load_input.h"
#include "cli/save_output.h"
#include "threshold/threshold.h"

namespace {

struct UnloadBitmap {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using BitmapHandle = std::unique_ptr<FIBITMAP, UnloadBitmap>;

}  // namespace

int RunJob(const char* const* arguments, int output_descriptor, LoadFinishedFunction load_finished,
           void* context) {
  BitmapHandle source(LoadInputBitmap(arguments[0], 0));
  if (load_finished != nullptr) load_finished(context);
  int32_t region_size = ConvertIntegerArgument(arguments[1]);
  double sensitivity = ConvertRealArgument(arguments[2]);
  int32_t lower_bound = ConvertIntegerArgument(arguments[3]);
  int32_t upper_bound = ConvertIntegerArgument(arguments[4]);
  if (!source) return kExitFailure;

  // Only the type and the depth are asked: an 8-bit palettised colour picture
  // passes and is thresholded on its palette indices.
  if (FreeImage_GetImageType(source.get()) != FIT_BITMAP || FreeImage_GetBPP(source.get()) != 8) {
    PrintLine("Unsupported color mode.");
    return kExitFailure;
  }
  BitmapHandle output(
      BinarizeLocal(source.get(), region_size, sensitivity, lower_bound, upper_bound));
  if (!output) {
    PrintLine("Not enough memory.");
    return kExitFailure;
  }
  if (!WriteTiff(output.get(), output_descriptor)) {
    PrintCouldNotWrite();
    return kExitFailure;
  }
  return kExitSuccess;
}
