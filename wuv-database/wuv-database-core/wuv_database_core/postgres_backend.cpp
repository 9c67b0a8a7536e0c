#include "wuv_database_core/postgres_backend.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <list>
#include <unordered_map>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "wuv/trace.hpp"

namespace wuv_database_core::connection::postgres {

namespace {

using sql_value::Bind;
using sql_value::DbErrorKind;
using sql_value::SqlType;
using sql_value::SqlValue;

// Type OIDs of the parameters and results this layer uses.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23,
              kTextOid = 25, kOidOid = 26, kFloat4Oid = 700, kFloat8Oid = 701,
              kTimestampOid = 1114, kTimestamptzOid = 1184, kNumericOid = 1700;

Oid oid_of(SqlType type) {
  switch (type) {
  case SqlType::Bool: // flag columns are small integers; a bool binds as 0/1
  case SqlType::Integer:
    return kInt4Oid;
  case SqlType::SmallInt:
    return kInt2Oid;
  case SqlType::BigInt:
    return kInt8Oid;
  case SqlType::Float:
    return kFloat4Oid;
  case SqlType::Double:
    return kFloat8Oid;
  case SqlType::Text:
    return kTextOid;
  case SqlType::Binary:
    return kByteaOid;
  case SqlType::Timestamp:
    return kTimestampOid;
  }
  return kTextOid;
}

DbErrorKind kind_of_state(std::string_view state) {
  if (state == "23505") return DbErrorKind::UniqueViolation;
  if (state == "23503") return DbErrorKind::ForeignKeyViolation;
  if (state == "23514") return DbErrorKind::CheckViolation;
  if (state == "23502") return DbErrorKind::NotNullViolation;
  if (state == "22001" || state == "22003") return DbErrorKind::ValueTooLong;
  if (state == "25P02") return DbErrorKind::TransactionAborted;
  if (state == "40001" || state == "40P01" || state == "55P03") return DbErrorKind::Busy;
  if (state.starts_with("08")) return DbErrorKind::ConnectionLost;
  return DbErrorKind::Other;
}

std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct ResultDeleter {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

void drop_notice(void*, const char* message) {
  WUV_DEBUG("{}", trimmed(message));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

SqlValue decode(Oid type, const char* text, int length) {
  const std::string_view s(text, static_cast<std::size_t>(length));
  switch (type) {
  case kInt2Oid:
  case kInt4Oid:
  case kInt8Oid:
  case kOidOid: {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size()) return v;
    return std::string(s);
  }
  case kFloat4Oid:
  case kFloat8Oid:
  case kNumericOid: {
    // strtod reads "NaN", "Infinity" and "-Infinity" as well.
    const std::string copy(s);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str() + copy.size()) return v;
    return copy;
  }
  case kBoolOid: // read like SQLite's 0/1 flags
    return std::int64_t{s == "t" ? 1 : 0};
  case kByteaOid: {
    if (!s.starts_with("\\x") || s.size() % 2 != 0) return std::string(s);
    sql_value::Bytes bytes;
    bytes.reserve((s.size() - 2) / 2);
    for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
      const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
      if (hi < 0 || lo < 0) return std::string(s);
      bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
  }
  case kTimestampOid:
  case kTimestamptzOid:
    if (auto t = sql_value::parse_timestamp_text(s)) return *t;
    return std::string(s);
  default:
    return std::string(s);
  }
}

SqlType type_of_oid(Oid type) {
  switch (type) {
  case kBoolOid:
  case kInt2Oid:
  case kInt4Oid:
  case kInt8Oid:
  case kOidOid:
    return SqlType::BigInt;
  case kFloat4Oid:
  case kFloat8Oid:
  case kNumericOid:
    return SqlType::Double;
  case kByteaOid:
    return SqlType::Binary;
  case kTimestampOid:
  case kTimestamptzOid:
    return SqlType::Timestamp;
  default:
    return SqlType::Text;
  }
}

// The text (or, for bytea, binary) form of each parameter, kept alive for one call.
struct Params {
  std::vector<Oid> types;
  std::vector<std::string> storage;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
};

class PostgresConnection final : public BackendConnection {
public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {
    PQsetNoticeProcessor(conn_, drop_notice, nullptr);
  }
  ~PostgresConnection() override { PQfinish(conn_); } // ends an open transaction with a rollback

  Backend backend() const noexcept override { return Backend::Postgres; }
  Dialect dialect() const noexcept override { return Dialect::Postgres; }

  DbResult<RunOutcome> run(const Statement& statement, bool want_rows) override {
    Params params = WUV_TRY(params_of(statement.binds));
    const int n = static_cast<int>(params.values.size());
    ResultPtr result;
    if (statement.cacheable) {
      for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string name = WUV_TRY(prepared(statement.sql, params.types));
        result.reset(PQexecPrepared(conn_, name.c_str(), n, params.values.data(),
                                    params.lengths.data(), params.formats.data(), 0));
        // A table changed under a prepared statement ("cached plan must not change result
        // type"): prepare it afresh, and run it again where no transaction was hurt.
        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        if (state == nullptr || std::string_view(state) != "0A000") break;
        forget(statement.sql, params.types);
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE) break;
      }
    } else {
      result.reset(PQexecParams(conn_, statement.sql.c_str(), n, params.types.data(),
                                params.values.data(), params.lengths.data(), params.formats.data(),
                                0));
    }
    WUV_TRY(check(result.get()));
    RunOutcome outcome;
    if (want_rows) outcome.rows = rows_of(result.get());
    const char* tuples = PQcmdTuples(result.get());
    if (tuples != nullptr && *tuples != '\0') std::from_chars(tuples, tuples + std::strlen(tuples), outcome.affected);
    return outcome;
  }

  DbResult<void> run_raw(std::string_view sql) override {
    const std::string text(sql);
    ResultPtr result(PQexec(conn_, text.c_str()));
    return check(result.get());
  }

  DbResult<void> begin() override { return run_raw("BEGIN"); }

  DbResult<void> commit() override {
    ResultPtr result(PQexec(conn_, "COMMIT"));
    WUV_TRY(check(result.get()));
    // COMMIT of an aborted transaction "succeeds" by rolling back.
    if (std::string_view(PQcmdStatus(result.get())) == "ROLLBACK")
      return std::unexpected(DbError{DbErrorKind::TransactionAborted, "25P02",
                                     "The transaction was aborted and has been rolled back",
                                     std::nullopt});
    return {};
  }

  DbResult<void> rollback() override { return run_raw("ROLLBACK"); }

  void abandon() noexcept override {
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
  }

private:
  DbResult<void> check(const PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    if (result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ||
                              status == PGRES_EMPTY_QUERY))
      return {};
    if (result == nullptr || PQstatus(conn_) == CONNECTION_BAD) {
      const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
      return std::unexpected(DbError{DbErrorKind::ConnectionLost, state != nullptr ? state : "08006",
                                     trimmed(PQerrorMessage(conn_)), std::nullopt});
    }
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const char* constraint = PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME);
    DbError error;
    error.code = state != nullptr ? state : "";
    error.kind = kind_of_state(error.code);
    error.message = primary != nullptr ? std::string(primary) : trimmed(PQresultErrorMessage(result));
    if (constraint != nullptr) error.constraint = constraint;
    return std::unexpected(std::move(error));
  }

  static DbResult<Params> params_of(const std::vector<Bind>& binds) {
    Params p;
    const std::size_t n = binds.size();
    p.types.resize(n);
    p.storage.resize(n);
    p.values.resize(n, nullptr);
    p.lengths.resize(n, 0);
    p.formats.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const SqlValue& value = binds[i].value;
      p.types[i] = oid_of(sql_value::type_of(value));
      std::optional<std::string> text = std::visit(
          [&](const auto& v) -> std::optional<std::string> {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, sql_value::Null>) {
              return std::nullopt;
            } else if constexpr (std::is_same_v<V, bool>) {
              return std::string(v ? "1" : "0");
            } else if constexpr (std::is_integral_v<V>) {
              return fmt::format("{}", v);
            } else if constexpr (std::is_floating_point_v<V>) {
              if (std::isnan(v)) return std::string("NaN");
              if (std::isinf(v)) return std::string(v > 0 ? "Infinity" : "-Infinity");
              return fmt::format("{}", v);
            } else if constexpr (std::is_same_v<V, std::string>) {
              if (v.empty() && !binds[i].keep_empty) return std::nullopt;
              return v;
            } else if constexpr (std::is_same_v<V, sql_value::Bytes>) {
              p.formats[i] = 1;
              return std::string(v.begin(), v.end());
            } else {
              return sql_value::timestamp_text(v).value_or(std::string());
            }
          },
          value);
      if (std::holds_alternative<wuv::Timestamp>(value) && text->empty())
        return std::unexpected(DbError{DbErrorKind::Other, "",
                                       "A timestamp outside the years 0 to 9999 cannot be stored",
                                       std::nullopt});
      if (text) {
        p.storage[i] = std::move(*text);
        p.lengths[i] = static_cast<int>(p.storage[i].size());
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const bool null = sql_value::is_null(binds[i].value) ||
                        (std::holds_alternative<std::string>(binds[i].value) &&
                         std::get<std::string>(binds[i].value).empty() && !binds[i].keep_empty);
      if (!null) p.values[i] = p.storage[i].data();
    }
    return p;
  }

  static std::string cache_key(const std::string& sql, const std::vector<Oid>& types) {
    std::string key = sql;
    for (Oid t : types) key += fmt::format("\x1f{}", t);
    return key;
  }

  void forget(const std::string& sql, const std::vector<Oid>& types) {
    if (auto it = cache_.find(cache_key(sql, types)); it != cache_.end()) {
      PQclear(PQexec(conn_, fmt::format("DEALLOCATE {}", it->second.name).c_str()));
      lru_.erase(it->second.position);
      cache_.erase(it);
    }
  }

  // The name of the prepared statement for `sql` with these parameter types.
  DbResult<std::string> prepared(const std::string& sql, const std::vector<Oid>& types) {
    std::string key = cache_key(sql, types);
    if (auto it = cache_.find(key); it != cache_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second.position);
      return it->second.name;
    }
    std::string name = fmt::format("wuv_stmt_{}", next_id_++);
    ResultPtr result(PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(types.size()),
                               types.data()));
    WUV_TRY(check(result.get()));
    if (cache_.size() >= kStatementCacheSize) {
      auto victim = cache_.find(lru_.back());
      // Outside an aborted transaction this frees the server's copy; a failure only leaks
      // the unused statement until the session ends.
      PQclear(PQexec(conn_, fmt::format("DEALLOCATE {}", victim->second.name).c_str()));
      cache_.erase(victim);
      lru_.pop_back();
    }
    lru_.push_front(key);
    cache_.emplace(key, Cached{name, lru_.begin()});
    emit(event::StatementCached{sql});
    return name;
  }

  static std::vector<Row> rows_of(const PGresult* result) {
    const int rows = PQntuples(result), columns = PQnfields(result);
    std::vector<Row> out(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      Row& row = out[static_cast<std::size_t>(r)];
      row.values.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        const Oid type = PQftype(result, c);
        if (PQgetisnull(result, r, c))
          row.values.emplace_back(sql_value::Null{type_of_oid(type)});
        else
          row.values.push_back(decode(type, PQgetvalue(result, r, c), PQgetlength(result, r, c)));
      }
    }
    return out;
  }

  struct Cached {
    std::string name;
    std::list<std::string>::iterator position;
  };

  PGconn* conn_;
  std::uint64_t next_id_ = 0;
  std::list<std::string> lru_; // most recently used first
  std::unordered_map<std::string, Cached> cache_;
};

} // namespace

std::expected<std::unique_ptr<BackendConnection>, std::string> open(std::string_view url) {
  const std::string text(url);
  PGconn* conn = PQconnectdb(text.c_str());
  if (conn == nullptr) return std::unexpected(std::string("Out of memory while connecting"));
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    return std::unexpected(std::move(message));
  }
  return std::make_unique<PostgresConnection>(conn);
}

} // namespace wuv_database_core::connection::postgres
