// A thread that runs one function and is joined. MinGW-w64's win32 thread
// model has no std::thread, so it is Asio's pool of one thread.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <utility>

namespace tobrelio_server {

class Thread {
 public:
  template <typename Body>
  explicit Thread(Body body) : pool_(1) {
    boost::asio::post(pool_, std::move(body));
  }
  ~Thread() { pool_.join(); }
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  // Returns once the function has returned.
  void Join() { pool_.join(); }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace tobrelio_server
