// The lifecycle members are the same for every handle class: they differ only
// in the class name.
#ifndef VANTREL_CORE_HANDLE_LIFECYCLE_H
#define VANTREL_CORE_HANDLE_LIFECYCLE_H

#include "core/ClientState.h"

// Expands to out-of-line member definitions that pass a handle's state_ to the shared create,
// share, assign and release functions. The definitions are not inline, so expand it in just one
// source file per class, or linking meets duplicates. LastError returns a pointer into the state's
// own string, which dangles once that string is changed or destroyed.
#define VANTREL_DEFINE_HANDLE_LIFECYCLE(Handle)                                          \
    Handle::Handle(const char* baseUrl) : state_(vantrel::detail::createState(baseUrl)) {} \
    Handle::Handle(const Handle& other) : state_(vantrel::detail::shareState(other.state_)) {} \
    Handle& Handle::operator=(const Handle& other) {                                     \
        vantrel::detail::assignState(state_, other.state_);                              \
        return *this;                                                                    \
    }                                                                                    \
    Handle::~Handle() { vantrel::detail::releaseState(state_); }                         \
    const char* Handle::LastError() const { return state_->lastError.c_str(); }

#endif
