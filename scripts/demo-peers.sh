# Local servers for the demonstration run of scripts/run.sh, sourced by it:
# a Dovecot (POP3 and IMAP on 127.0.0.1, as the test peer in
# tests/peers/Dovecot.cpp configures it, without TLS) with two mailboxes of
# sample messages, and the SMTP sink of the tests (tests/peers/smtp_sink.py).
# Both run from a folder of their own and are stopped by their pids.
#
#   demo_peers_start DIR   sets DEMO_POP3_PORT, DEMO_IMAP_PORT, DEMO_SMTP_PORT
#   demo_peers_stop
#   demo_sink_report       one line per mail the sink received

DEMO_PIDS=()
DEMO_DIR=""

demo_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

demo_wait_port() {
  local port=$1 i
  for i in $(seq 1 150); do
    if /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1)" \
      2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

# demo_sample FROM TO SUBJECT BODY-LINES...
demo_sample() {
  local from=$1 to=$2 subject=$3
  shift 3
  printf 'From: %s\r\nTo: %s\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <%s@demo.example>\r\n\r\n' \
    "$from" "$to" "$subject" "$(LC_ALL=C date -R)" "$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  local line
  for line in "$@"; do printf '%s\r\n' "$line"; done
}

demo_seed() {
  local user=$1 name=$2
  local box="$DEMO_DIR/mail/$user"
  cat >"$box/tmp/$name"
  chown dovecot:dovecot "$box/tmp/$name"
  mv "$box/tmp/$name" "$box/new/$name"
}

demo_peers_start() {
  DEMO_DIR=$1
  local T=$DEMO_DIR
  mkdir -p "$T/run" "$T/users"
  chmod 755 "$T"
  DEMO_POP3_PORT=$(demo_free_port)
  DEMO_IMAP_PORT=$(demo_free_port)
  DEMO_SMTP_PORT=$(demo_free_port)
  cat >"$T/dovecot.conf" <<EOF
protocols = pop3 imap
listen = 127.0.0.1
base_dir = $T/run
state_dir = $T/run/state
log_path = $T/dovecot.log
ssl = no
mail_location = maildir:$T/mail/%u
default_internal_user = dovecot
default_internal_group = dovecot
default_login_user = dovenull
first_valid_uid = 1
auth_mechanisms = plain login
disable_plaintext_auth = no
pop3_uidl_format = %f
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $T/users/%u
}
userdb {
  driver = static
  args = uid=dovecot gid=dovecot home=$T/mail/%u
}
service pop3-login {
  chroot =
  inet_listener pop3 {
    port = $DEMO_POP3_PORT
  }
  inet_listener pop3s {
    port = 0
  }
}
service imap-login {
  chroot =
  inet_listener imap {
    port = $DEMO_IMAP_PORT
  }
  inet_listener imaps {
    port = 0
  }
}
service anvil {
  chroot =
}
EOF
  local user
  for user in alice bob; do
    printf '%s:{PLAIN}secret\n' "$user" >"$T/users/$user"
    mkdir -p "$T/mail/$user/new" "$T/mail/$user/cur" "$T/mail/$user/tmp"
  done
  # Dovecot's auth and mail processes run as the dovecot user.
  chown -R dovecot:dovecot "$T/mail" "$T/users"

  demo_sample "Ann <ann@example.org>" "alice@example.org" "Welcome" \
    "Hello Alice," "" "this mail waited in a POP3 mailbox." | demo_seed alice welcome
  demo_sample "Ben <ben@example.org>" "alice@example.org" "Dots" \
    "A line with only a dot follows:" "." ".and one that starts with a dot" | demo_seed alice dots
  demo_sample "Carl <carl@example.org>" "Bob <bob@demo.example>, team@demo.example" \
    "For the team" "Bob and the team list, by IMAP." | demo_seed bob team
  demo_sample "Dora <dora@example.org>" "nobody@elsewhere.example" "Nobody local" \
    "No local recipient: the postmaster gets it." | demo_seed bob nobody

  /usr/sbin/dovecot -F -c "$T/dovecot.conf" >"$T/dovecot.out" 2>&1 &
  DEMO_PIDS+=($!)
  /usr/bin/python3 tests/peers/smtp_sink.py --port "$DEMO_SMTP_PORT" --record "$T/sink.jsonl" \
    >"$T/sink.out" 2>&1 &
  DEMO_PIDS+=($!)
  demo_wait_port "$DEMO_POP3_PORT" && demo_wait_port "$DEMO_IMAP_PORT" &&
    demo_wait_port "$DEMO_SMTP_PORT"
}

demo_peers_stop() {
  local pid
  for pid in "${DEMO_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  DEMO_PIDS=()
}

demo_sink_report() {
  /usr/bin/python3 - "$DEMO_DIR/sink.jsonl" <<'EOF'
import base64, email, json, sys
try:
    lines = open(sys.argv[1]).read().splitlines()
except OSError:
    lines = []
for line in lines:
    r = json.loads(line)
    if r.get("event") != "mail":
        continue
    data = base64.b64decode(r["data_b64"])
    subject = email.message_from_bytes(data).get("Subject", "")
    print("  MAIL FROM:<%s> RCPT TO:%s  %d bytes  \"%s\"" % (
        r["mail_from"], ",".join("<%s>" % t for t in r["rcpt_tos"]), len(data), subject))
EOF
}
