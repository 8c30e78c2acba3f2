// The library's one way to the platform log: __android_log_print with a null
// tag, so a host can capture it with __android_log_set_logger or interpose it.
#ifndef VELTOCUST_FRAME_LOG_H
#define VELTOCUST_FRAME_LOG_H

#include <android/log.h>

#define VC_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, nullptr, __VA_ARGS__)
#define VC_LOGI(...) __android_log_print(ANDROID_LOG_INFO, nullptr, __VA_ARGS__)
#define VC_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)

#endif
