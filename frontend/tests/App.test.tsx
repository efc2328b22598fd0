import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { App } from '../src/shell/App';

describe('App', () => {
  it('shows the product name as the page heading with its first-page line', () => {
    render(<App />);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Orbeline');
    expect(screen.getByText(/one workstation/i)).toBeVisible();
  });
});
