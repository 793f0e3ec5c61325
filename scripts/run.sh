#!/usr/bin/env bash
# Installs what is needed, builds Trovanix and performs one run.
#
# Without TROVANIX_ROOT it shows the main job: it starts local servers (a
# Dovecot with sample messages in a POP3 and an IMAP mailbox, and an SMTP
# sink), writes a sample configuration into the default data folder of a
# fresh temporary root, runs one engine pass of `trovanix`, prints what was
# fetched and delivered, and stops the servers. Options are passed on to the
# program (scripts/run.sh /recv, scripts/run.sh /?, ...).
#
# With TROVANIX_ROOT set, the program runs once against that root, with its
# own configuration and servers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# A build tree of its own, so the test build keeps its tests switched on.
BUILD="${BUILD_DIR:-build-run}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTROVANIX_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target trovanix
umask 077
PROGRAM="./$BUILD/src/engine/trovanix"

if [ -n "${TROVANIX_ROOT:-}" ]; then
  export TROVANIX_ROOT
  echo "TROVANIX_ROOT=$TROVANIX_ROOT"
  status=0
  "$PROGRAM" "$@" || status=$?
  echo "trovanix exited with $status; logs:"
  find "$TROVANIX_ROOT" -path '*/Logs/*' -name '*.log' -print 2>/dev/null | sort
  exit "$status"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh: the demonstration starts a Dovecot, which needs root; run it as root" >&2
  exit 1
fi

export TROVANIX_ROOT
TROVANIX_ROOT="$(mktemp -d /tmp/trovanix-demo.XXXXXX)"
DATA="$TROVANIX_ROOT/var/lib/brivane/Quorvex Trovanix 2008"
PEERS="$(mktemp -d /tmp/trovanix-peers.XXXXXX)"
# shellcheck source=scripts/demo-peers.sh
. scripts/demo-peers.sh
trap 'demo_peers_stop; rm -rf "$PEERS"' EXIT
echo "Starting Dovecot and the SMTP sink in $PEERS"
demo_peers_start "$PEERS" || {
  echo "run.sh: the local servers did not start; see $PEERS" >&2
  exit 1
}

# The sample configuration, in the program's own format: a single POP3
# account for alice, a domain account for demo.example fetched by IMAP with
# the member bob and the mailing list team@demo.example, and the sink as the
# default SMTP server. With a version element, passwords are stored
# Base64-encoded.
mkdir -p "$DATA"
cat >"$DATA/QuorvexTrovanix.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<trovx>
  <trovanixVersion>8.0.1.1060</trovanixVersion>
  <DataBase><UseDatabase>true</UseDatabase><DatabaseType>ACCESSDB</DatabaseType></DataBase>
  <poptimeout>30</poptimeout><smtptimeout>30</smtptimeout><smtpretries>1</smtpretries>
  <OldLogFormat on="true"/>
  <SendNotificationsToPM on="true" POP3="true" SMTP="true"/>
  <accounts>
    <alice-pop3>
      <singleaccount on="true"/><leavemail on="false"/><datadir>alice-pop3</datadir>
      <dest>alice@demo.example</dest><pophost>127.0.0.1</pophost><servertype>POP3</servertype>
      <port>$DEMO_POP3_PORT</port><uid>alice</uid><pwd>c2VjcmV0</pwd><pull>false</pull>
      <SMTPServer>-1</SMTPServer>
    </alice-pop3>
    <demo-imap>
      <singleaccount on="false"/><leavemail on="false"/><datadir>demo-imap</datadir>
      <dest>demo.example</dest><pophost>127.0.0.1</pophost><servertype>IMAP</servertype>
      <port>$DEMO_IMAP_PORT</port><uid>bob</uid><pwd>c2VjcmV0</pwd><pull>false</pull>
      <allowanonymous>true</allowanonymous><sendtopostmaster>true</sendtopostmaster>
      <SMTPServer>-1</SMTPServer>
      <members EMAIL="bob@demo.example"/>
    </demo-imap>
  </accounts>
  <MailingLists>
    <MailList1><List Name="team@demo.example"/><Address>bob@demo.example</Address><Address>carol@demo.example</Address></MailList1>
  </MailingLists>
  <SMTPServerList>
    <SMTPServer Name="sink" DefaultServer="true" Host="127.0.0.1" Port="$DEMO_SMTP_PORT" UseSSL="false" Postmaster="postmaster@demo.example" UseAuthentication="false" AuthMethod="0" User="" Pass=""/>
  </SMTPServerList>
</trovx>
EOF

echo "TROVANIX_ROOT=$TROVANIX_ROOT"
echo "Running: trovanix $*"
status=0
"$PROGRAM" "$@" || status=$?
echo "trovanix exited with $status"

LOGS="$DATA/Logs"
echo
echo "Fetched (traffic log):"
grep -h " RETR " "$LOGS"/Trovanix_*.log 2>/dev/null | sed 's/^/  /' || echo "  nothing"
echo "Delivered (traffic log):"
grep -h " SEND " "$LOGS"/Trovanix_*.log 2>/dev/null | sed 's/^/  /' || echo "  nothing"
echo "Received by the SMTP sink:"
demo_sink_report
echo "Mail files in the data folder:"
(cd "$DATA" && find . -name '*.mail' -o -name '*.send' -o -name '*.bad' | sort | sed 's/^/  /')
echo "Logs: $LOGS"
exit "$status"
