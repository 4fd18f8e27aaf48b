/// @file
/// VANTREL_REST_API_CLIENT_EXPORT: marks what the shared library exports.
#ifndef VANTREL_REST_API_CLIENT_EXPORT_H
#define VANTREL_REST_API_CLIENT_EXPORT_H

#if defined(_WIN32)
#if defined(VANTREL_REST_API_CLIENT_BUILDING)
#define VANTREL_REST_API_CLIENT_EXPORT __declspec(dllexport)
#else
#define VANTREL_REST_API_CLIENT_EXPORT __declspec(dllimport)
#endif
#else
/// Exports the two client classes from the shared library (and, on Windows,
/// imports them into callers). Only the library's own build defines
/// VANTREL_REST_API_CLIENT_BUILDING.
#define VANTREL_REST_API_CLIENT_EXPORT __attribute__((visibility("default")))
#endif

#endif
