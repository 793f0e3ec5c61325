#!/usr/bin/env bash
# Installs every Debian package Trovanix needs to build, run and test.
# Idempotent; runs non-interactively as root.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates openssl
  clang libclang-rt-dev llvm clang-format
  libgtest-dev libgmock-dev googletest
  libboost-regex-dev libpugixml-dev libssl-dev libzip-dev zlib1g-dev
  libcurl4-openssl-dev libsqlite3-dev uuid-dev libldap-dev libkrb5-dev gss-ntlmssp
  libsasl2-dev libsasl2-modules-gssapi-mit slapd ldap-utils
  krb5-kdc krb5-admin-server krb5-user
  unixodbc unixodbc-dev odbc-postgresql tdsodbc
  dovecot-core dovecot-pop3d dovecot-imapd
  postgresql
  python3 python3-aiosmtpd python3-dnslib python3-pycryptodome
  postfix
  microsocks dante-server tinyproxy
  libxml2-utils unzip procps iproute2
  # An update's journal is tested on an ext4 image reattached at another loop device.
  e2fsprogs
  # The administration console: Qt 6 Widgets (its offscreen platform, which
  # the tests use, is part of libqt6gui6), Qt's own German texts, and a font.
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n fonts-dejavu-core
  # xauth lets an administrator reach the console by SSH X11 forwarding; Xvfb
  # is the tests' private display behind such a cookie, and xdotool types on
  # it as an administrator does.
  xauth xvfb xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Keep the packaged daemons (dovecot, postgresql, slapd, krb5kdc, kadmind,
  # tinyproxy, danted) from starting as system services: tests start their
  # own on loopback.
  created_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    created_policy=1
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  # postfix is wanted for its smtp-sink (the road benchmark) and for the
  # private instances the tests start (tests/peers/Postfix): no mail system
  # of the machine is configured.
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [ "$created_policy" = 1 ]; then rm -f /usr/sbin/policy-rc.d; trap - EXIT; fi
fi
