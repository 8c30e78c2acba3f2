/*
 * Host stand-in for the device's libcutils system properties: the same
 * header name and calls, over an in-process table.
 */
#ifndef HOSTPROPS_CUTILS_PROPERTIES_H
#define HOSTPROPS_CUTILS_PROPERTIES_H

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

/* Copies the value of key (at most PROPERTY_VALUE_MAX bytes with the
 * terminator) into value, or default_value when the property is unset or
 * empty ("" for a null default). Returns the length copied. */
int property_get(const char* key, char* value, const char* default_value);

/* Sets key to value; an empty value unsets it. 0 on success, -1 for a null
 * key or value or a value of PROPERTY_VALUE_MAX bytes or more. */
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif
