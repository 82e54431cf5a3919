// A zlib stream that ends itself: kEnd is deflateEnd or inflateEnd.
#pragma once

#include <zlib.h>

namespace squashling {

template <int (*kEnd)(z_streamp)>
class OwnedZStream {
 public:
  OwnedZStream() = default;
  OwnedZStream(const OwnedZStream&) = delete;
  OwnedZStream& operator=(const OwnedZStream&) = delete;
  ~OwnedZStream() {
    if (started_) kEnd(&z_);
  }

  z_stream& get() { return z_; }
  // Takes the result of the init call made on get(); only a started stream is ended.
  int started(int init_result) {
    started_ = init_result == Z_OK;
    return init_result;
  }

 private:
  z_stream z_{};
  bool started_ = false;
};

using DeflateStream = OwnedZStream<deflateEnd>;
using InflateStream = OwnedZStream<inflateEnd>;

}  // namespace squashling
