// Browser mode's access token as a person pastes it back: the whole address
// `vantrel-cli serve` printed, or the token alone. No I/O here.

/** serve's tokens: 32 random bytes in lower-case hex; a shorter run of hex is not one. */
const TOKEN = /^[0-9a-f]{32,128}$/i;

/**
 * The address to open for what was pasted: the pasted address itself when it
 * carries a token, or this page's own address with the bare token; null when
 * the text holds no token.
 */
export function tokenAddress(pasted: string, here: string): string | null {
  const text = pasted.trim();
  if (TOKEN.test(text)) {
    const url = new URL(here);
    url.search = '';
    url.hash = '';
    url.searchParams.set('token', text);
    return url.toString();
  }
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  const token = url.searchParams.get('token') ?? '';
  return TOKEN.test(token) ? url.toString() : null;
}
