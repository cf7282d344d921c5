import { createRoot } from 'react-dom/client';
import './styles.css';
import { AccessGate } from './views/AccessGate';
import { App } from './views/App';

createRoot(document.getElementById('root')!).render(
  <AccessGate>
    <App />
  </AccessGate>,
);
