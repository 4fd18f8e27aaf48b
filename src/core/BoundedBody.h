// The stream buffer that a response body is written into: it keeps the bytes
// in one string and refuses the first write that would take it past a bound,
// which makes the HTTP library stop reading and fail the response.
#ifndef VANTREL_CORE_BOUNDED_BODY_H
#define VANTREL_CORE_BOUNDED_BODY_H

#include <cpprest/astreambuf.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantrel {
namespace detail {

// The refusal that the HTTP library carries to the response's completion.
class BodyLimitExceeded : public std::runtime_error {
public:
    explicit BodyLimitExceeded(std::size_t limit);
};

class BoundedBody : public concurrency::streams::details::streambuf_state_manager<std::uint8_t> {
public:
    using traits = concurrency::streams::char_traits<std::uint8_t>;

    explicit BoundedBody(std::size_t limit);

    // The bytes written so far; call once the response is complete.
    std::string take() { return std::move(bytes_); }
    bool exceeded() const { return exceeded_; }

    bool can_seek() const override { return false; }
    bool has_size() const override { return false; }
    std::size_t buffer_size(std::ios_base::openmode) const override { return 0; }
    void set_buffer_size(std::size_t, std::ios_base::openmode) override {}
    std::size_t in_avail() const override { return 0; }
    pos_type getpos(std::ios_base::openmode) const override { return pos_type(-1); }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
        return pos_type(-1);
    }
    bool acquire(std::uint8_t*& ptr, std::size_t& count) override {
        ptr = nullptr;
        count = 0;
        return false;
    }
    void release(std::uint8_t*, std::size_t) override {}

protected:
    pplx::task<int_type> _putc(std::uint8_t ch) override;
    pplx::task<std::size_t> _putn(const std::uint8_t* ptr, std::size_t count) override;
    std::uint8_t* _alloc(std::size_t) override { return nullptr; }
    void _commit(std::size_t) override {}
    pplx::task<bool> _sync() override { return pplx::task_from_result(true); }

    // Write-only: nothing to read.
    pplx::task<int_type> _bumpc() override { return pplx::task_from_result(traits::eof()); }
    int_type _sbumpc() override { return traits::eof(); }
    pplx::task<int_type> _getc() override { return pplx::task_from_result(traits::eof()); }
    int_type _sgetc() override { return traits::eof(); }
    pplx::task<int_type> _nextc() override { return pplx::task_from_result(traits::eof()); }
    pplx::task<int_type> _ungetc() override { return pplx::task_from_result(traits::eof()); }
    pplx::task<std::size_t> _getn(std::uint8_t*, std::size_t) override {
        return pplx::task_from_result<std::size_t>(0);
    }
    std::size_t _scopy(std::uint8_t*, std::size_t) override { return 0; }

private:
    bool append(const std::uint8_t* ptr, std::size_t count);

    std::size_t limit_;
    std::string bytes_;
    bool exceeded_ = false;
};

}  // namespace detail
}  // namespace vantrel

#endif
