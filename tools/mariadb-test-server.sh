#!/usr/bin/env bash
# A private MariaDB server for the database tests, never a server of the machine.
#   SONVERO_MARIADB_DIR=<empty or own folder> tools/mariadb-test-server.sh start
#   SONVERO_MARIADB_DIR=<same folder>         tools/mariadb-test-server.sh stop
# start creates the data folder, starts mariadbd on 127.0.0.1 and a free port, creates the
# test database and a test user with a password (who may grant, so that tests can make
# accounts of their own), writes the connection as shell exports to
# $SONVERO_MARIADB_DIR/env and prints them (SONVERO_MARIADB_HOST/PORT/USER/PASS/DB). Tests that
# need MariaDB read those variables and skip without them. stop shuts the server down.
set -euo pipefail
T=${SONVERO_MARIADB_DIR:?set SONVERO_MARIADB_DIR to the server folder}
SOCK=$T/s.sock

admin() { mariadb-admin --no-defaults -uroot -S "$SOCK" "$@"; }

running() { [ -S "$SOCK" ] && admin --connect-timeout=2 ping >/dev/null 2>&1; }

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

cmd_start() {
  mkdir -p "$T"
  T=$(cd "$T" && pwd)
  SOCK=$T/s.sock
  if running && [ -f "$T/env" ]; then
    cat "$T/env"
    return 0
  fi
  if [ ! -d "$T/data/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$T/data" --user=root \
      --auth-root-authentication-method=normal --skip-test-db >"$T/install.log" 2>&1 \
      || { cat "$T/install.log" >&2; exit 1; }
  fi
  local port
  port=$(free_port)
  setsid mariadbd --no-defaults --datadir="$T/data" --socket="$SOCK" --port="$port" \
    --bind-address=127.0.0.1 --user=root --pid-file="$T/mariadbd.pid" \
    --log-error="$T/mariadbd.err" </dev/null >"$T/mariadbd.log" 2>&1 &
  local i
  for i in $(seq 1 120); do
    running && break
    sleep 0.5
  done
  if ! running; then
    echo "mariadbd did not answer; see $T/mariadbd.err" >&2
    tail -20 "$T/mariadbd.err" >&2 || true
    exit 1
  fi
  local pass db=sonvero_test user=sonvero_test
  pass=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
  mariadb --no-defaults -uroot -S "$SOCK" <<SQL
DROP USER IF EXISTS ''@'localhost';
DROP USER IF EXISTS ''@'$(hostname)';
CREATE DATABASE IF NOT EXISTS $db CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
DROP USER IF EXISTS '$user'@'%';
CREATE USER '$user'@'%' IDENTIFIED BY '$pass';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'%' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
  cat >"$T/env" <<ENV
export SONVERO_MARIADB_HOST=127.0.0.1
export SONVERO_MARIADB_PORT=$port
export SONVERO_MARIADB_USER=$user
export SONVERO_MARIADB_PASS=$pass
export SONVERO_MARIADB_DB=$db
ENV
  cat "$T/env"
}

cmd_stop() {
  if running; then
    admin shutdown || true
  fi
  if [ -f "$T/mariadbd.pid" ]; then
    local pid i
    pid=$(cat "$T/mariadbd.pid")
    for i in $(seq 1 60); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.5
    done
  fi
  rm -f "$T/env"
}

case "${1:-}" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  *) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
