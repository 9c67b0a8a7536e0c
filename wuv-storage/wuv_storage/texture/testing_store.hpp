// Test support for the texture writers: an object store over the memory store whose calls
// can be made to fail, one operation at a time.
#pragma once

#include <memory>
#include <string>

#include "wuv_storage/object_store.hpp"
#include "wuv_storage/object_store/errors.hpp"
#include "wuv_storage/object_store/memory_store.hpp"

namespace wuv_storage::texture::testing {

struct Failures {
  bool start = false; // put_multipart
  bool put_part = false;
  bool complete = false;
  bool abort = false;
  bool remove = false;
  bool copy = false;
};

class FailingStore final : public object_store::ObjectStore {
public:
  std::shared_ptr<object_store::ObjectStore> inner = object_store::new_memory_store();
  std::shared_ptr<Failures> fail = std::make_shared<Failures>();

  static wuv::Report failure(const object_store::ObjectPath& path, std::string what) {
    return object_store::store_error(object_store::ObjectStoreErrorKind::Io, path.text(),
                                     "injected " + what + " failure");
  }

  wuv::Result<void> create_if_absent(const object_store::ObjectPath& p) override {
    return inner->create_if_absent(p);
  }
  wuv::Result<void> put(const object_store::ObjectPath& p, std::span<const std::byte> b) override {
    return inner->put(p, b);
  }
  wuv::Result<std::vector<std::byte>> get(const object_store::ObjectPath& p,
                                          std::uint64_t max = UINT64_MAX) override {
    return inner->get(p, max);
  }
  wuv::Result<void> remove(const object_store::ObjectPath& p) override {
    if (fail->remove) return std::unexpected(failure(p, "remove"));
    return inner->remove(p);
  }
  wuv::Result<object_store::ObjectMeta> head(const object_store::ObjectPath& p) override {
    return inner->head(p);
  }
  wuv::Result<void> copy(const object_store::ObjectPath& from,
                         const object_store::ObjectPath& to) override {
    if (fail->copy) return std::unexpected(failure(to, "copy"));
    return inner->copy(from, to);
  }
  wuv::Result<std::unique_ptr<object_store::MultipartUpload>>
  put_multipart(const object_store::ObjectPath& p) override {
    if (fail->start) return std::unexpected(failure(p, "start"));
    auto upload = inner->put_multipart(p);
    if (!upload) return upload;
    return std::make_unique<Upload>(std::move(*upload), fail, p);
  }
  wuv::Result<std::vector<object_store::ObjectMeta>> list() override { return inner->list(); }

private:
  class Upload final : public object_store::MultipartUpload {
  public:
    Upload(std::unique_ptr<object_store::MultipartUpload> inner, std::shared_ptr<Failures> fail,
           object_store::ObjectPath path)
        : inner_(std::move(inner)), fail_(std::move(fail)), path_(std::move(path)) {}
    wuv::Result<void> put_part(std::span<const std::byte> bytes) override {
      if (fail_->put_part) return std::unexpected(failure(path_, "put_part"));
      return inner_->put_part(bytes);
    }
    wuv::Result<void> complete() override {
      if (fail_->complete) return std::unexpected(failure(path_, "complete"));
      return inner_->complete();
    }
    wuv::Result<void> abort() override {
      if (fail_->abort) return std::unexpected(failure(path_, "abort"));
      return inner_->abort();
    }

  private:
    std::unique_ptr<object_store::MultipartUpload> inner_;
    std::shared_ptr<Failures> fail_;
    object_store::ObjectPath path_;
  };
};

} // namespace wuv_storage::texture::testing
