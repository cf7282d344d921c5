import { Component, type ReactNode } from 'react';

interface Props {
  /** What failed, shown to the user. */
  what: string;
  children: ReactNode;
}

/** Keeps a failing view from taking the whole page, and its device connections, down with it. */
export class ErrorBoundary extends Component<Props, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div className="muted-center view-failed" role="alert">
        <div>
          {this.props.what} failed: {this.state.error.message}
          <div>
            <button type="button" className="btn" onClick={() => this.setState({ error: null })}>
              Try again
            </button>
          </div>
        </div>
      </div>
    );
  }
}
