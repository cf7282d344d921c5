import { describe, expect, it } from 'vitest';
import { tokenAddress } from './accessToken';

const HERE = 'http://127.0.0.1:1420/?x=1#top';
const TOKEN = '0123456789abcdef'.repeat(4);

describe('the pasted access address', () => {
  it.each<[string, string, string | null]>([
    ['the address serve printed', `http://127.0.0.1:1420/?token=${TOKEN}`, `http://127.0.0.1:1420/?token=${TOKEN}`],
    ['another port, as printed', `  http://192.168.0.5:8080/?token=${TOKEN}\n`, `http://192.168.0.5:8080/?token=${TOKEN}`],
    ['the token alone, on this page', TOKEN, `http://127.0.0.1:1420/?token=${TOKEN}`],
    ['an address without a token', 'http://127.0.0.1:1420/', null],
    ['a cut token', `http://127.0.0.1:1420/?token=${TOKEN.slice(0, 10)}`, null],
    ['not an address', 'hello', null],
    ['another scheme', `javascript:alert(1)//?token=${TOKEN}`, null],
    ['nothing', '', null],
  ])('%s', (_name, pasted, expected) => {
    expect(tokenAddress(pasted, HERE)).toBe(expected);
  });
});
