/// @file
/// VANTREL_REST_API_CLIENT_EXPORT: marks what the shared library exports.
#ifndef VANTREL_REST_API_CLIENT_EXPORT_H
#define VANTREL_REST_API_CLIENT_EXPORT_H

/// Exports a class or function from the shared library (ELF default
/// visibility); the library's version script decides what leaves it.
#define VANTREL_REST_API_CLIENT_EXPORT __attribute__((visibility("default")))

#endif
