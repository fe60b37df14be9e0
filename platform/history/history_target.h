#pragma once
// Where the history goes: a local SQLite file (the default, nothing to set
// up) or a PostgreSQL database a whole line shares, named by a URL:
//   /path/history.sqlite   or   sqlite:///path/history.sqlite
//   postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE[?sslmode=...&connect_timeout=N]
//   postgresql://USER@/DATABASE?host=/run/postgresql   (a local socket folder)
//   off                    (nothing is recorded)
// The password is only ever used to connect: Display() never shows it.

#include <string>

namespace history {

struct HistoryTarget {
    enum class Kind { Off, Sqlite, Postgres };
    Kind kind = Kind::Off;
    std::string strPath;  // SQLite: the file
    std::string strHost;  // PostgreSQL: a host name, an address, or a socket folder
    int nPort = -1;
    std::string strDatabase;
    std::string strUser;
    std::string strPassword;
    std::string strOptions;  // libpq connection options, "key=value;key=value"
    // The URL with everything, for connecting (and the spool's own file).
    std::string strUrl;

    bool IsOff() const { return kind == Kind::Off; }
    // The URL as it may be shown and logged: the password as "***".
    std::string Display() const;
};

// False with a reason for a URL that names no usable database.
bool ParseHistoryTarget(const std::string& strUrl, HistoryTarget& target, std::string& error);

}  // namespace history
