// Tag lists as CSV text: one tag per line, the columns below, fields quoted
// when they hold a comma, a quote or a line break. No I/O here.
import type { Tag } from './devices';
import { text } from './devices';

export const CSV_COLUMNS = ['name', 'address', 'type', 'display format', 'unit', 'comment'] as const;

export type CsvTag = Omit<Tag, 'id'>;

export interface CsvProblem {
  line: number;
  message: string;
}

export interface CsvRead {
  tags: Array<CsvTag & { line: number }>;
  problems: CsvProblem[];
}

function quote(field: string): string {
  return /[",\r\n]/.test(field) || field !== field.trim() ? `"${field.replace(/"/g, '""')}"` : field;
}

export function tagsToCsv(tags: readonly Tag[]): string {
  const lines = [CSV_COLUMNS.join(',')];
  for (const t of tags) {
    const fields = [t.name, t.address, t.data_type, t.display_format, t.unit, t.comment].map((f) => quote(text(f)));
    lines.push(fields.join(','));
  }
  return `${lines.join('\r\n')}\r\n`;
}

/** Splits CSV text into records, each with the line number it starts on; an unclosed quote is a problem of its line. */
function records(csv: string): { rows: Array<{ line: number; fields: string[] }>; problems: CsvProblem[] } {
  const rows: Array<{ line: number; fields: string[] }> = [];
  const problems: CsvProblem[] = [];
  let line = 1;
  let i = 0;
  const n = csv.length;
  while (i < n) {
    const start = line;
    const fields: string[] = [];
    let field = '';
    let quoted = false;
    let broken = false;
    for (;;) {
      if (i >= n) {
        fields.push(field);
        break;
      }
      const c = csv[i];
      if (quoted) {
        if (c === '"') {
          if (csv[i + 1] === '"') {
            field += '"';
            i += 2;
          } else {
            quoted = false;
            i++;
          }
        } else {
          if (c === '\n') line++;
          field += c;
          i++;
        }
        continue;
      }
      if (c === '"' && field.trim() === '') {
        quoted = true;
        field = '';
        i++;
      } else if (c === ',') {
        fields.push(field);
        field = '';
        i++;
      } else if (c === '\r' || c === '\n') {
        fields.push(field);
        i += c === '\r' && csv[i + 1] === '\n' ? 2 : 1;
        line++;
        break;
      } else {
        field += c;
        i++;
      }
    }
    if (quoted) {
      problems.push({ line: start, message: 'a quoted field is not closed' });
      broken = true;
    }
    if (!broken) rows.push({ line: start, fields });
  }
  return { rows, problems };
}

/**
 * Reads a CSV tag list. A first line naming the columns is skipped. Lines
 * that cannot be a tag are reported by number; every other line is kept.
 */
export function csvToTags(csv: string): CsvRead {
  const { rows, problems } = records(csv.replace(/^\uFEFF/, ''));
  const tags: CsvRead['tags'] = [];
  rows.forEach(({ line, fields }, index) => {
    const cells = fields.map((f) => f.trim());
    if (cells.every((c) => c === '')) return;
    if (index === 0 && cells[0].toLowerCase() === 'name' && cells[1]?.toLowerCase() === 'address') return;
    const [name = '', address = '', type = '', format = '', unit = '', comment = ''] = cells;
    if (cells.length > CSV_COLUMNS.length) {
      problems.push({ line, message: `${cells.length} fields, at most ${CSV_COLUMNS.length} expected` });
    } else if (name === '') {
      problems.push({ line, message: 'the name is empty' });
    } else if (address === '') {
      problems.push({ line, message: 'the address is empty' });
    } else if (type === '') {
      problems.push({ line, message: 'the type is empty' });
    } else {
      const tag: CsvTag & { line: number } = { line, name, address, data_type: type };
      if (format) tag.display_format = format;
      if (unit) tag.unit = unit;
      if (comment) tag.comment = comment;
      tags.push(tag);
    }
  });
  problems.sort((a, b) => a.line - b.line);
  return { tags, problems };
}
