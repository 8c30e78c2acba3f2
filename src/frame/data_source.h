// The process-wide data source type: 1 means vendor, anything else system.
#ifndef VELTOCUST_FRAME_DATA_SOURCE_H
#define VELTOCUST_FRAME_DATA_SOURCE_H

namespace veltocust {

constexpr int kVendorDataSource = 1;

// Read afresh at every use; the setter may change it at any time.
int CurrentDataSourceType();

}  // namespace veltocust

#endif
