# Sourced by the packaging tests: uploads a file to a running sendarbor, finds
# it in the listing and downloads it back.
#   http_check URL STORAGE
# URL is the server's base address (http://127.0.0.1:PORT); STORAGE is the
# folder, as seen from here, that holds the server's uploads/public. Sets
# STORED_NAME to the stored file's name. Needs curl.

# Waits until the server answers, for at most about 10 s, or until the
# process PID (when given) has ended.
http_wait() {
  local url=$1 pid=${2:-} i
  for i in $(seq 1 100); do
    if curl -s -o /dev/null "$url/"; then return 0; fi
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "no answer from $url" >&2
  return 1
}

http_check() {
  local url=$1 storage=$2 work sent got page
  work="$(mktemp -d)"
  # A name with spaces (which the server drops) and non-ASCII letters, and
  # bytes of every value.
  sent="$work/Grüße an alle.bin"
  head -c 300000 /dev/urandom >"$sent"
  curl -sS --fail-with-body -F "files=@\"$sent\"" "$url/upload" >/dev/null

  STORED_NAME="$(cd "$storage" && ls)"
  case "$STORED_NAME" in
    Grüßeanalle.bin_????????-????-4???-????-????????????) ;;
    *) echo "unexpected stored files: $STORED_NAME" >&2; rm -rf "$work"; return 1 ;;
  esac

  page="$(curl -sS --fail-with-body "$url/files")"
  if ! grep -qF "$STORED_NAME" <<<"$page"; then
    echo "the listing does not show $STORED_NAME" >&2; rm -rf "$work"; return 1
  fi

  got="$work/got"
  curl -sS --fail-with-body -G --data-urlencode "file=$STORED_NAME" -D "$work/head" \
    -o "$got" "$url/download"
  if ! cmp -s "$sent" "$got"; then
    echo "the download differs from the upload" >&2; rm -rf "$work"; return 1
  fi
  if ! grep -qi '^content-disposition: attachment' "$work/head"; then
    echo "the download is not an attachment" >&2; rm -rf "$work"; return 1
  fi
  rm -rf "$work"
  echo "upload, listing and download of '$STORED_NAME': fine"
}
