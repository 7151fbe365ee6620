#!/usr/bin/env bash
# Starts and stops a throwaway MariaDB server for the tests, the demo and the benchmarks.
#
#   scripts/mariadb-server.sh start DIR   initialises a data directory under DIR, starts the
#                                         server there and prints the connection text the tests
#                                         read from KIV_TEST_MYSQL ("Server=127.0.0.1;Port=...;
#                                         User Id=root;Password=...")
#   scripts/mariadb-server.sh stop DIR    stops the server started in DIR by its process id and
#                                         removes DIR
#
# The server listens on 127.0.0.1 only, on a free port of its own, with its unix socket inside
# DIR; root is the only login account and may log in from localhost only (127.0.0.1 counts as
# localhost), with a password made at random for this server. Nothing outside DIR is read or written (no option files are read).
set -euo pipefail

command=${1:-}
dir=${2:-}
[[ -n "$command" && -n "$dir" ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

stop_server() {
  local pid_file="$dir/mariadbd.pid"
  if [[ -f "$pid_file" ]]; then
    local pid
    pid=$(cat "$pid_file")
    if kill "$pid" 2>/dev/null; then
      # A clean shutdown takes a moment; after 20 s the server is ended hard.
      for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$dir"
}

free_port() {
  python3 - <<'EOF' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
EOF
}

start_server() {
  mkdir -p "$dir"
  local data="$dir/data" socket="$dir/mariadbd.sock" log="$dir/mariadbd.log"
  local user_args=()
  [[ $(id -u) -eq 0 ]] && user_args=(--user=root)
  mariadb-install-db --no-defaults --datadir="$data" --auth-root-authentication-method=normal \
    --skip-test-db "${user_args[@]}" >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }

  local port password
  port=$(free_port)
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  # The password and the removal of every other account reach the server through its init file,
  # never through a command line that other users could read.
  local init="$dir/init.sql"
  umask 077
  cat >"$init" <<EOF
DELETE FROM mysql.global_priv WHERE NOT (User = 'root' AND Host = 'localhost') AND User <> 'mariadb.sys';
ALTER USER 'root'@'localhost' IDENTIFIED BY '$password';
FLUSH PRIVILEGES;
EOF
  local attempt pid
  for attempt in 1 2 3; do
    mariadbd --no-defaults --datadir="$data" --socket="$socket" --port="$port" --bind-address=127.0.0.1 \
      --skip-networking=0 --pid-file="$dir/mariadbd.pid" --log-error="$log" --init-file="$init" \
      --innodb-buffer-pool-size=256M --innodb-log-file-size=64M --innodb-flush-log-at-trx-commit=2 \
      --skip-log-bin --character-set-server=utf8mb4 --max-connections=500 --table-definition-cache=4096 --table-open-cache=4096 "${user_args[@]}" \
      >/dev/null 2>&1 &
    pid=$!
    echo "$pid" >"$dir/mariadbd.pid"
    # Ready when root logs in over TCP with the new password.
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      if MYSQL_PWD="$password" mariadb --no-defaults -h 127.0.0.1 -P "$port" -u root -e "select 1" >/dev/null 2>&1; then
        rm -f "$init"
        echo "Server=127.0.0.1;Port=$port;User Id=root;Password=$password"
        return 0
      fi
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # Most often the port was taken meanwhile: another one is tried.
    port=$(free_port)
  done
  echo "MariaDB did not start" >&2
  tail -n 30 "$log" >&2
  stop_server
  exit 1
}

case "$command" in
  start) start_server ;;
  stop) stop_server ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
