// A small Markdown reader for release notes and help articles: headings, paragraphs, bullet lists,
// bold text and images. Everything becomes React elements; no HTML from the text is ever inserted.
import type { ReactNode } from 'react';

export interface MarkdownProps {
  text: string;
  /** The address of an image's source ("asset:<id>" for an article's asset); null leaves the image out. */
  imageUrl?: (src: string) => string | null;
  onImageError?: (src: string) => void;
}

const IMAGE = /^!\[([^\]]*)\]\(([^)\s]+)\)$/;

function inline(text: string, key: string): ReactNode[] {
  return text
    .split(/(\*\*[^*]+\*\*)/)
    .map((part, i) =>
      part.startsWith('**') && part.endsWith('**') && part.length > 4 ? (
        <strong key={`${key}-${i}`}>{part.slice(2, -2)}</strong>
      ) : (
        part
      ),
    );
}

export function Markdown({
  text,
  imageUrl = (src) => (/^https?:/i.test(src) ? src : null),
  onImageError,
}: MarkdownProps) {
  const blocks: ReactNode[] = [];
  let paragraph: string[] = [];
  let list: string[] = [];
  const flush = () => {
    if (paragraph.length > 0)
      blocks.push(<p key={blocks.length}>{inline(paragraph.join(' '), `p${blocks.length}`)}</p>);
    if (list.length > 0) {
      const at = blocks.length;
      blocks.push(
        <ul key={at}>
          {list.map((item, i) => (
            <li key={i}>{inline(item, `l${at}-${i}`)}</li>
          ))}
        </ul>,
      );
    }
    paragraph = [];
    list = [];
  };
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    const heading = /^(#{1,4})\s+(.*)$/.exec(line);
    const image = IMAGE.exec(line);
    const bullet = /^[-*]\s+(.*)$/.exec(line);
    if (line === '') {
      flush();
    } else if (heading) {
      flush();
      const level = Math.min(heading[1].length + 1, 5);
      const Tag = `h${level}` as 'h2' | 'h3' | 'h4' | 'h5';
      blocks.push(<Tag key={blocks.length}>{heading[2]}</Tag>);
    } else if (image) {
      flush();
      const [, alt, src] = image;
      const url = imageUrl(src);
      if (url) blocks.push(<img key={blocks.length} src={url} alt={alt} onError={() => onImageError?.(src)} />);
    } else if (bullet) {
      if (paragraph.length > 0) flush();
      list.push(bullet[1]);
    } else {
      if (list.length > 0) flush();
      paragraph.push(line);
    }
  }
  flush();
  return <div className="markdown">{blocks}</div>;
}
